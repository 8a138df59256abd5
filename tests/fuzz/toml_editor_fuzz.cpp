// libFuzzer target of the Codex configuration editor: the input's bytes choose a Codex document (with or without
// the zantrove entry, in any of its forms); setting and removing the entry must keep every byte outside it and read
// back as the intended change.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tests/fuzz/fuzz_check.hpp"
#include "tests/setup/toml_edit_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrove::setup::testing;
    Choices choices(std::span<const std::uint8_t>(data, size));
    GeneratedDocument document = generate_codex_document(choices);
    bool skipped = false;
    std::optional<std::string> failure =
        check_toml_edits(document, size % 2 ? "/opt/zantrove" : "/home/o'neil/\"x\"\\zantrove", skipped);
    if (failure) zantrove::fuzz::fail(*failure);
    return 0;
}
