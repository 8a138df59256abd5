// libFuzzer target of the update package's entry names: any text taken as the name of an entry of the archive. A
// name is taken exactly when it is not empty, not absolute and has no ".." component, and a name taken stays inside
// the folder the package is unpacked into.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "apps/service/src/update/package_archive.hpp"
#include "packages/base/src/error.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

// Whether the name, split at its slashes, is relative and never goes up.
bool stays_inside(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t at = 0;
    while (at <= name.size()) {
        const std::size_t end = std::min(name.find('/', at), name.size());
        if (name.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrove;
    namespace fs = std::filesystem;
    // The archive's names are C strings: a name ends at its first NUL.
    const std::string_view input = fuzz::input_text(data, size);
    const std::string_view name = input.substr(0, input.find('\0'));
    bool taken = true;
    try {
        fuzz::expect(checked_entry_name(name) == name, "an entry name is taken changed");
    } catch (const Error&) {
        taken = false;
    }
    fuzz::expect(taken == stays_inside(name),
                 "an entry name is taken that leaves its folder, or refused that does not");
    if (taken) {
        const fs::path folder = "/unpacked/app";
        const fs::path target = (folder / name).lexically_normal();
        const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
        fuzz::expect(end == folder.end(), "an entry name taken leads outside its folder");
    }
    return 0;
}
