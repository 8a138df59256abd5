/*
 * Checks the table of front-end files built into the program: the entries decode, and the names
 * that the entry page and its main script refer to are keys of the table. The names are read out
 * of the embedded files themselves with regular expressions, so the tests keep working when a new
 * front-end build changes the hashed part of a file name.
 */
#include "desktop/src/embedded_assets.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace zantrove::desktop {
namespace {

TEST(EmbeddedAssets, EveryFileDecodesAndTheEntryPageFindsItsFiles) {
    const auto table = embedded_asset_table();
    std::set<std::string> keys;
    for (const auto& entry : table.entries()) {
        keys.insert(std::string(entry.key));
        EXPECT_EQ(entry.key.find("/."), std::string_view::npos) << "a build record is embedded: " << entry.key;
        // Compares addresses, so find() must return this very entry. A second entry with the same
        // key would fail here.
        ASSERT_EQ(table.find(entry.key), &entry) << entry.key;
        EXPECT_TRUE(table.get(entry.key)) << entry.key;
    }
    ASSERT_TRUE(keys.contains("/index.html"));
    const std::string index = *table.get("/index.html");
    EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);

    // Every file the entry page names is in the table, under its exact name.
    const std::regex reference(R"re((?:src|href)="(/assets/[^"]+)")re");
    int references = 0;
    for (std::sregex_iterator it(index.begin(), index.end(), reference), end; it != end; ++it, ++references) {
        EXPECT_TRUE(keys.contains((*it)[1].str())) << (*it)[1].str();
    }
    // Guards the loop above, which would pass without checking anything if the pattern matched
    // nothing.
    EXPECT_GE(references, 2);
}

TEST(EmbeddedAssets, TheTeamManagementChunkAndItsStyleSheetAreEmbeddedUnderTheNamesTheScriptLoads) {
    const auto table = embedded_asset_table();
    const std::string index = *table.get("/index.html");
    std::smatch script;
    ASSERT_TRUE(std::regex_search(index, script, std::regex(R"re(src="(/assets/index-[^"]+\.js)")re")));
    const std::string main = *table.get(script[1].str());

    // The script names the chunk relative to itself and its style sheet from the root; both sit in /assets/.
    std::set<std::string> loaded;
    // The eight characters after the name are the part that changes between builds.
    const std::regex chunk(R"re(workspace-management-[\w-]{8}\.(?:js|css))re");
    for (std::sregex_iterator it(main.begin(), main.end(), chunk), end; it != end; ++it)
        loaded.insert("/assets/" + it->str());
    // The set drops repeats, as a script may name a chunk several times. Two distinct names must
    // remain.
    ASSERT_EQ(loaded.size(), 2u);
    for (const auto& key : loaded)
        EXPECT_TRUE(table.get(key)) << key;
}

}  // namespace
}  // namespace zantrove::desktop
