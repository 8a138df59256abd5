/*
 * Holds the platform-neutral half of file replacement and the comparison of paths by text. The
 * write functions differ in whether links are resolved first and whether a condition is passed on;
 * atomic_write::replace does the work and calls back here for the temporary name and the hook
 * before the rename. Path comparison splits both texts into components first.
 */
#include "packages/platform/src/fs.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include "packages/platform/src/atomic_write.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryPrefix = ".zantrove-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::atomic<testing_seams::BeforeRenameHook> before_rename_hook{nullptr};

// Where one component of a path ends: "/" everywhere, and "\" too on Windows.
bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The components of a path that take part in comparisons; an absolute path starts with "/" as its root.
std::vector<std::string_view> components(std::string_view path) {
    // The views point into the argument and must not outlive it. "/a//./b/" gives "/", "a", "b",
    // while "a/b" gives "a", "b".
    std::vector<std::string_view> parts;
    if (!path.empty() && is_separator(path.front())) parts.push_back("/");
    size_t start = 0;
    // At start == size() the part is empty and is dropped; the next start is size() + 1, which
    // ends the loop.
    while (start <= path.size()) {
        size_t end =
            std::find_if(path.begin() + static_cast<std::ptrdiff_t>(start), path.end(), is_separator) - path.begin();
        std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

}  // namespace

namespace atomic_write {

std::string temporary_name() {
    // One generator per thread, so concurrent writers need no lock around it.
    thread_local boost::uuids::random_generator generator;
    boost::uuids::uuid id = generator();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(kTemporaryPrefix);
    for (auto byte : id) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0f]);
    }
    return text.append(kTemporarySuffix);
}

bool is_temporary_name(std::string_view name) {
    // The exact length, 10 + 32 + 4 = 46, also keeps the iterator range below valid.
    if (name.size() != kTemporaryPrefix.size() + 32 + kTemporarySuffix.size() || !name.starts_with(kTemporaryPrefix) ||
        !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kTemporaryPrefix.size()),
                       name.end() - static_cast<std::ptrdiff_t>(kTemporarySuffix.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void before_rename(const fs::path& temporary) {
    if (auto hook = before_rename_hook.load()) hook(temporary);
}

}  // namespace atomic_write

void write_atomically(const fs::path& path, std::string_view bytes) {
    atomic_write::replace(path, bytes, nullptr);
}

void write_setup_file(const fs::path& path, std::string_view bytes) {
    write_atomically(atomic_write::resolve_links(path), bytes);
}

bool write_setup_file_if(const fs::path& path, std::string_view bytes, const std::function<bool()>& still_current) {
    return atomic_write::replace(atomic_write::resolve_links(path), bytes, still_current);
}

bool same_path(std::string_view a, std::string_view b) {
    return components(a) == components(b);
}

std::strong_ordering compare_paths(std::string_view a, std::string_view b) {
    // Bytes alone would put "-x" before "..", because '-' is smaller than '.'; the rank is
    // therefore compared first.
    auto rank = [](std::string_view part) { return part == "/" ? 0 : part == ".." ? 1 : 2; };
    auto left = components(a);
    auto right = components(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        if (auto order = rank(left[i]) <=> rank(right[i]); order != 0) return order;
        if (int order = left[i].compare(right[i]); order != 0) return order <=> 0;
    }
    return left.size() <=> right.size();
}

namespace testing_seams {
void set_before_rename_hook(BeforeRenameHook hook) {
    before_rename_hook.store(hook);
}
}  // namespace testing_seams

}  // namespace zantrove
