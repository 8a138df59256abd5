// libFuzzer target of the editor of Claude Code's configuration (.claude.json, a project's .mcp.json): any text as
// the file. Setting the `zantrove` entry must give a text that parses to the same document with the entry set in
// `mcpServers` and everything outside it unchanged, in its order; setting it again must change nothing; and removing
// the entry that was added must give back the document as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/service/src/setup/claude_mcp_json.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using namespace zantrove;
using Object = json::Value::Object;

constexpr std::string_view kCommands[] = {"zantrove", "/home/o'neil/\"x\"\\.local/bin/zantrove",
                                          "C:\\Users\\z\\zantrove.exe", "/opt/\xc3\xa9t\xc3\xa9/zantrove"};
const std::filesystem::path kConfig = "/home/user/.claude.json";

// The document as the editor sees it: a key repeated within an object keeps its last value, at its first place.
json::Value document(const json::Value& parsed) {
    return json::from_nlohmann(json::to_ordered_json(parsed));
}

const json::Value* member(const json::Value& object, std::string_view key) {
    return object.is_object() ? object.find(key) : nullptr;
}

// The members of an object without the one named.
Object without(const json::Value& object, std::string_view key) {
    Object rest;
    for (const auto& [name, value] : object.as_object()) {
        if (name != key) rest.emplace_back(name, value);
    }
    return rest;
}

json::Value parse_result(const std::string& text, std::string_view what) {
    try {
        return json::parse(text);
    } catch (const DecodeError& error) {
        fuzz::fail(std::string(what) + " does not parse: " + render_chain(error));
    }
}

void check_set(const json::Value& before, const std::string& text, std::string_view command) {
    const json::Value after = parse_result(text, "a configuration with the entry");
    fuzz::expect(document(after) == after, "a configuration with the entry repeats a key");
    const json::Value* servers = member(after, "mcpServers");
    const json::Value* entry = servers == nullptr ? nullptr : member(*servers, "zantrove");
    const json::Value expected =
        Object{{"type", "stdio"}, {"command", std::string(command)}, {"args", json::Value::Array{"mcp"}}};
    fuzz::expect(entry != nullptr && *entry == expected, "the entry is not what was set");
    fuzz::expect(without(after, "mcpServers") == without(before, "mcpServers"), "a member outside mcpServers changed");
    if (const json::Value* old_servers = member(before, "mcpServers")) {
        fuzz::expect(without(*servers, "zantrove") == without(*old_servers, "zantrove"),
                     "a server beside the entry changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::input_text(data, size));
    const std::string_view command = kCommands[size % std::size(kCommands)];
    std::string with_entry;
    try {
        with_entry = setup::set_claude_mcp_entry(text, command, kConfig);
    } catch (const Error&) {
        return 0;
    }
    json::Value before = json::Value(Object{});
    try {
        before = document(json::parse(text));
    } catch (const DecodeError&) {
        // Only a blank text reads as an empty object.
    }
    check_set(before, with_entry, command);
    fuzz::expect(setup::set_claude_mcp_entry(with_entry, command, kConfig) == with_entry,
                 "setting the entry again changes the text");

    const json::Value* servers = member(before, "mcpServers");
    const bool added = servers == nullptr || (!servers->as_object().empty() && servers->find("zantrove") == nullptr);
    std::optional<json::Value> removed;
    try {
        removed = setup::remove_claude_mcp_entry(with_entry, kConfig);
    } catch (const Error& error) {
        fuzz::fail("the entry that was set cannot be removed: " + render_chain(error));
    }
    fuzz::expect(removed.has_value(), "the entry that was set is not found for removal");
    if (added) fuzz::expect(*removed == before, "removing the entry that was added does not give the document back");
    return 0;
}
