// The page and the native side speak one vocabulary: every command the page calls (desktop/frontend/src/commands.ts)
// is in the command table with exactly the argument keys the page sends, and the table has no command the page
// does not call.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "desktop/src/commands/command_table.hpp"

namespace zantrove::desktop {
namespace {

using Keys = std::set<std::string>;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Command name -> the keys of the argument objects the page builds for it (shorthand properties, as in
// `call("select_workspace", { workspaceId })`; a call may build more than one object, as open_billing does).
std::map<std::string, Keys> page_commands() {
    const std::string source =
        read_file(std::filesystem::path(ZANTROVE_SOURCE_DIR) / "desktop/frontend/src/commands.ts");
    const std::regex call(R"re(\bcall\("([^"]*)"([^\n]*))re");
    const std::regex object(R"(\{([^{}]*)\})");
    const std::regex key(R"(([A-Za-z_$][A-Za-z0-9_$]*))");
    std::map<std::string, Keys> commands;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
        Keys& keys = commands[(*it)[1]];
        const std::string rest = (*it)[2];
        for (auto o = std::sregex_iterator(rest.begin(), rest.end(), object); o != std::sregex_iterator(); ++o) {
            const std::string members = (*o)[1];
            for (auto k = std::sregex_iterator(members.begin(), members.end(), key); k != std::sregex_iterator(); ++k)
                keys.insert((*k)[1]);
        }
    }
    return commands;
}

TEST(CommandContract, ThePageAndTheTableNameTheSameCommandsAndArgumentKeys) {
    const auto page = page_commands();
    std::map<std::string, Keys> table;
    for (const Command& command : command_table()) {
        Keys& keys = table[std::string(command.info.name)];
        for (const ArgumentSpec& argument : command.arguments)
            keys.insert(std::string(argument.key));
    }
    ASSERT_EQ(page.size(), 24u) << "the page's command list was not read";
    EXPECT_EQ(page, table);
}

}  // namespace
}  // namespace zantrove::desktop
