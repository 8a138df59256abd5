#include "desktop/embedded_assets.hpp"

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
    EXPECT_GE(references, 2);
}

}  // namespace
}  // namespace zantrove::desktop
