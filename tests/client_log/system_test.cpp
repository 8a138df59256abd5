#include "packages/client-log/src/system.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/client-log/src/json_text.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

TEST(SystemFields, OrderAndValuesFromFixtures) {
    TempDir dir;
    write_file(dir / "os-release",
               "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
               "VERSION_ID=\"12\"\nID=debian\n");
    std::filesystem::create_directories(dir / "dmi");
    write_file(dir / "dmi" / "sys_vendor", std::string("LENOVO\n\0", 8));
    write_file(dir / "dmi" / "product_name", "20XW\n");
    ScopedEnv language("LANGUAGE", "de_CH:en_US");
    const auto fields = system_fields("zantrove", "0.14.0+5b724db",
                                      SystemSources{dir / "os-release", dir / "dmi", std::string("6.1.0-18-amd64")});
    std::string names;
    for (const auto& [name, value] : fields)
        names += name + ",";
    EXPECT_EQ(names, "product,commit,platform,osVersion,deviceModel,arch,locale,pid,");
    EXPECT_EQ(*fields.find("product"), "zantrove");
    EXPECT_EQ(*fields.find("commit"), "5b724db");
    EXPECT_EQ(*fields.find("platform"), "linux");
    EXPECT_EQ(*fields.find("osVersion"), "Debian GNU/Linux 12 6.1.0-18-amd64");
    EXPECT_EQ(*fields.find("deviceModel"), "LENOVO 20XW");
    EXPECT_EQ(*fields.find("arch"), "x86_64");
    EXPECT_EQ(*fields.find("locale"), "de-CH");
    EXPECT_EQ(*fields.find("pid"), static_cast<std::uint32_t>(getpid()));
}

TEST(SystemFields, CommitFromTheVersion) {
    struct Case {
        const char* version;
        Json commit;
    };
    for (const auto& c : {Case{"0.14.0+5b724db", "5b724db"}, Case{"0.14.0", nullptr}, Case{"0.14.0+", ""}}) {
        EXPECT_EQ(*system_fields("zantrove", c.version).find("commit"), c.commit) << c.version;
    }
}

TEST(SystemFields, MissingSourcesGiveNullOrSkippedParts) {
    TempDir dir;
    const auto fields =
        system_fields("zantrove", "1.0.0", SystemSources{dir / "no-os-release", dir / "no-dmi", std::string("6.1")});
    EXPECT_TRUE(fields.find("osVersion")->is_null());
    EXPECT_TRUE(fields.find("deviceModel")->is_null());

    write_file(dir / "os-release", "NAME=Arch\n");  // no VERSION_ID
    EXPECT_EQ(read_os_version(dir / "os-release", std::string("6.1")), "Arch 6.1");
    std::filesystem::create_directories(dir / "dmi");
    EXPECT_EQ(read_device_model(dir / "dmi"), "");  // folder there, nothing readable
    write_file(dir / "dmi" / "product_name", "Bad \xff name\n");
    EXPECT_EQ(read_device_model(dir / "dmi"), "");
}

TEST(PreferredLanguages, FromTheLocaleVariables) {
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lang;
        std::optional<std::string> expected;
    };
    for (const auto& c : {Case{nullptr, nullptr, "en_US.UTF-8", "en-US"}, Case{"", "fr_FR@euro", "en_US", "fr-FR"},
                          Case{nullptr, nullptr, "C.UTF-8", std::nullopt},
                          Case{nullptr, nullptr, nullptr, std::nullopt}, Case{"pt_BR:en", "C", nullptr, "pt-BR"}}) {
        ScopedEnv language("LANGUAGE", c.language);
        ScopedEnv lc_all("LC_ALL", c.lc_all);
        ScopedEnv lc_messages("LC_MESSAGES", nullptr);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(preferred_ui_language(), c.expected) << (c.lang ? c.lang : "-");
    }
}

}  // namespace
}  // namespace zantrove
