/*
 * Checks the process and machine fields that system_fields returns, and the user interface
 * language worked out from the locale variables. Environment variables are set through scoped
 * objects, so each case lasts for one block. The fixed values for platform and architecture tie
 * the first test to x86_64 Linux.
 */
#include "packages/client-log/src/system.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/client-log/src/json_text.hpp"
#include "packages/platform/src/system_info.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

using testing::ScopedEnv;

TEST(SystemFields, OrderAndValues) {
    ScopedEnv language("LANGUAGE", "de_CH:en_US");
    const auto fields = system_fields("zantrove", "0.14.0+5b724db");
    std::string names;
    for (const auto& [name, value] : fields)
        names += name + ",";
    EXPECT_EQ(names, "product,commit,platform,osVersion,deviceModel,arch,locale,pid,");
    // A value the system cannot supply is expected as a JSON null under its name, not as a missing
    // field.
    const auto or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
    EXPECT_EQ(*fields.find("product"), "zantrove");
    EXPECT_EQ(*fields.find("commit"), "5b724db");
    EXPECT_EQ(*fields.find("platform"), "linux");
    EXPECT_EQ(*fields.find("osVersion"), or_null(os_version()));
    EXPECT_EQ(*fields.find("deviceModel"), or_null(device_model()));
    EXPECT_EQ(*fields.find("arch"), "x86_64");
    EXPECT_EQ(*fields.find("locale"), "de-CH");
    EXPECT_EQ(*fields.find("pid"), static_cast<std::uint32_t>(getpid()));
}

TEST(SystemFields, CommitFromTheVersion) {
    struct Case {
        const char* version;
        Json commit;
    };
    // The commit is whatever follows the plus sign: 0.14.0+5b724db gives 5b724db, while 0.14.0 has
    // no plus sign and gives null.
    for (const auto& c : {Case{"0.14.0+5b724db", "5b724db"}, Case{"0.14.0", nullptr}, Case{"0.14.0+", ""}}) {
        EXPECT_EQ(*system_fields("zantrove", c.version).find("commit"), c.commit) << c.version;
    }
}

TEST(PreferredLanguages, FromTheLocaleVariables) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lang;
        std::optional<std::string> expected;
    };
    // LANGUAGE beats LC_ALL: pt_BR:en wins over C, and only its first entry counts.
    for (const auto& c : {Case{nullptr, nullptr, "en_US.UTF-8", "en-US"}, Case{"", "fr_FR@euro", "en_US", "fr-FR"},
                          Case{nullptr, nullptr, "C.UTF-8", std::nullopt},
                          Case{nullptr, nullptr, nullptr, std::nullopt}, Case{"pt_BR:en", "C", nullptr, "pt-BR"}}) {
        ScopedEnv language("LANGUAGE", c.language);
        ScopedEnv lc_all("LC_ALL", c.lc_all);
        // Cleared in each case so that the machine's own setting cannot decide the result.
        ScopedEnv lc_messages("LC_MESSAGES", nullptr);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(preferred_ui_language(), c.expected) << (c.lang ? c.lang : "-");
    }
}

}  // namespace
}  // namespace zantrove
