/*
 * Checks how the operating system, the device model and the interface languages are described,
 * with the Windows tests and those for Linux system files chosen at compile time. The Windows
 * tests write values into a registry key of their own or compare results with a second, direct
 * reading of the system's keys. The others write small files into a temporary folder and pass
 * their paths to the readers. Both sets tell a missing source, which gives no value, from one with
 * nothing usable, which gives an empty text.
 */
#include "packages/platform/src/system_info.hpp"

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#ifdef _WIN32
#include "packages/platform/src/registry.hpp"
#include "packages/platform/src/win32.hpp"
#else
#include "packages/platform/src/system_files.hpp"
#include "tests/support/temp_dir.hpp"
#endif

namespace zantrove {
namespace {

#ifdef _WIN32

// A key below HKEY_LOCAL_MACHINE holding the values of one test, removed with its values afterwards.
class RegistryFixture {
public:
    // The tree is deleted first in case an interrupted run left values behind. Writing below
    // HKEY_LOCAL_MACHINE normally takes administrator rights; without them the creation fails
    // here.
    explicit RegistryFixture(std::wstring key) : key_(std::move(key)) {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle_,
                                    nullptr),
                  ERROR_SUCCESS);
    }
    ~RegistryFixture() {
        ::RegCloseKey(handle_);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
    }

    // A string value of `type` with exactly these UTF-16 units (no terminator is added).
    void set(const wchar_t* name, DWORD type, std::wstring_view data) {
        // The registry counts in bytes: the five units of 19045 are 10 bytes. With no terminator
        // in the data, the reader under test has to find the end from the size.
        EXPECT_EQ(::RegSetValueExW(handle_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                   static_cast<DWORD>(data.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void set_dword(const wchar_t* name, DWORD value) {
        EXPECT_EQ(::RegSetValueExW(handle_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
                  ERROR_SUCCESS);
    }

private:
    std::wstring key_;
    HKEY handle_ = nullptr;
};

const char* const kTestKey = "SOFTWARE\\Zantrove tests\\system info";

TEST(RegistryText, JoinsTheStringValuesThatCountInTheOrderOfTheNames) {
    RegistryFixture key(win32::wide(kTestKey));
    key.set(L"ProductName", REG_SZ, std::wstring_view(L"Windows 10 Pro\0", 15));
    key.set(L"CurrentBuild", REG_SZ, L"19045");
    key.set(L"Manufacturer", REG_SZ, std::wstring_view(L"LENOVO\0\0", 8));  // NULs at the end are not the text's
    key.set(L"Expandable", REG_EXPAND_SZ, L"%SystemRoot%\\x");              // taken literally
    key.set(L"Empty", REG_SZ, L"");
    key.set(L"Unpaired", REG_SZ, std::wstring_view(L"a\xD800z", 3));  // not UTF-16
    key.set(L"Multi", REG_MULTI_SZ, std::wstring_view(L"a\0b\0\0", 5));
    key.set_dword(L"Number", 22);

    struct Case {
        std::initializer_list<std::string_view> names;
        std::string expected;
    };
    // A value counts when it is a single string, valid UTF-16 and not empty. In the third case
    // just ProductName and CurrentBuild do, and one space joins them with no gap for the names
    // skipped.
    for (const auto& c : {
             Case{{"ProductName", "DisplayVersion", "CurrentBuild"}, "Windows 10 Pro 19045"},  // no DisplayVersion
             Case{{"Manufacturer", "Expandable"}, "LENOVO %SystemRoot%\\x"},
             Case{{"Number", "ProductName", "Unpaired", "Multi", "Empty", "CurrentBuild"}, "Windows 10 Pro 19045"},
             Case{{"Number", "Unpaired", "Missing"}, ""},
             Case{{}, ""},
         }) {
        EXPECT_EQ(win32::read_registry_text(kTestKey, c.names), c.expected) << c.expected;
    }
    // A missing key gives no value at all, while a key without usable values gives an empty text,
    // as in the last two cases above.
    EXPECT_EQ(win32::read_registry_text("SOFTWARE\\Zantrove tests\\no such key", {"ProductName"}), std::nullopt);
}

std::wstring registry_string(const wchar_t* key, const wchar_t* name) {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return {};
    }
    // The size is in bytes and includes the terminator: 19045 gives 12 bytes, so 6 units, and the
    // resize below cuts at the first NUL to 5.
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    value.resize(std::wcslen(value.c_str()));
    return value;
}

TEST(SystemInfo, DescribesTheSystemFromItsRegistryKeys) {
    const wchar_t* const version_key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    const std::wstring product = registry_string(version_key, L"ProductName");
    const std::wstring build = registry_string(version_key, L"CurrentBuild");
    ASSERT_FALSE(product.empty());
    ASSERT_FALSE(build.empty());
    const auto os = os_version();
    ASSERT_TRUE(os);
    // Only the two ends are compared, since a further part may stand between the product and the
    // build.
    EXPECT_TRUE(os->starts_with(win32::narrow(product) + " ")) << *os;
    EXPECT_TRUE(os->ends_with(" " + win32::narrow(build))) << *os;

    const wchar_t* const bios_key = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
    HKEY bios = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, bios_key, 0, KEY_READ, &bios) == ERROR_SUCCESS) {
        ::RegCloseKey(bios);
        std::string expected = win32::narrow(registry_string(bios_key, L"SystemManufacturer"));
        const std::string model = win32::narrow(registry_string(bios_key, L"SystemProductName"));
        // The space belongs between two names; if one is missing, the other stands alone.
        if (!expected.empty() && !model.empty()) expected += ' ';
        EXPECT_EQ(device_model(), expected + model);
    } else {
        EXPECT_EQ(device_model(), std::nullopt);
    }
    EXPECT_EQ(this_process_id(), static_cast<ProcessId>(::GetCurrentProcessId()));
}

TEST(SystemInfo, LanguagesFromTheSystemsList) {
    for (const auto& language : preferred_ui_languages())
        EXPECT_FALSE(language.empty());
    // The list the system hands back: each name ends with a NUL, the list with one more.
    struct Case {
        std::wstring_view list;
        std::vector<std::string> expected;
    };
    // The first list is 13 units: twice five characters and a NUL, then the closing NUL. In the
    // last one a lone low surrogate spoils its own name, and pt-BR is still returned.
    for (const auto& c : {
             Case{std::wstring_view(L"de-CH\0en-US\0\0", 13), {"de-CH", "en-US"}},
             Case{std::wstring_view(L"\0\0", 2), {}},
             Case{std::wstring_view(L"fr-FR", 5), {"fr-FR"}},  // no terminator
             Case{std::wstring_view(L"a\xDC00\0pt-BR\0\0", 10), {"pt-BR"}},
         }) {
        EXPECT_EQ(win32::split_string_list(c.list), c.expected);
    }
}

#else

using testing::TempDir;
using testing::write_file;

TEST(SystemFiles, OsVersionAndDeviceModelFromFixtures) {
    TempDir dir;
    // PRETTY_NAME must not show up in the result: the expected text is made of NAME, VERSION_ID
    // and the string passed in, without the quotes.
    write_file(dir / "os-release",
               "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
               "VERSION_ID=\"12\"\nID=debian\n");
    std::filesystem::create_directories(dir / "dmi");
    // The length 8 puts a NUL after the newline; neither may reach the result.
    write_file(dir / "dmi" / "sys_vendor", std::string("LENOVO\n\0", 8));
    write_file(dir / "dmi" / "product_name", "20XW\n");
    EXPECT_EQ(linux_system::read_os_version(dir / "os-release", std::string("6.1.0-18-amd64")),
              "Debian GNU/Linux 12 6.1.0-18-amd64");
    EXPECT_EQ(linux_system::read_device_model(dir / "dmi"), "LENOVO 20XW");
}

TEST(SystemFiles, MissingSourcesGiveNothingOrSkippedParts) {
    TempDir dir;
    EXPECT_EQ(linux_system::read_os_version(dir / "no-os-release", std::string("6.1")), std::nullopt);
    EXPECT_EQ(linux_system::read_device_model(dir / "no-dmi"), std::nullopt);

    write_file(dir / "os-release", "NAME=Arch\n");  // no VERSION_ID
    EXPECT_EQ(linux_system::read_os_version(dir / "os-release", std::string("6.1")), "Arch 6.1");
    std::filesystem::create_directories(dir / "dmi");
    EXPECT_EQ(linux_system::read_device_model(dir / "dmi"), "");  // folder there, nothing readable
    // The byte 0xff never occurs in UTF-8, so the value is dropped whole rather than repaired.
    write_file(dir / "dmi" / "product_name", "Bad \xff name\n");
    EXPECT_EQ(linux_system::read_device_model(dir / "dmi"), "");
}

#endif

}  // namespace
}  // namespace zantrove
