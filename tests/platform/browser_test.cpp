#include "packages/platform/src/browser.hpp"

#include <string>
#include <vector>

#ifdef _WIN32
#include <chrono>
#include <cwchar>
#include <fstream>
#include <optional>
#include <thread>

// shellapi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

#include <gtest/gtest.h>

#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"
#ifdef _WIN32
#include "packages/platform/src/win32.hpp"
#include "tests/support/child_mode.hpp"
#endif

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::TempDir;

const std::vector<std::string> kRefused = {"http://example.com/",
                                           "javascript:alert(1)",
                                           "HTTPS://example.com/",
                                           " https://example.com/",
                                           "https:/",
                                           "",
                                           "file:///C:/Windows/notepad.exe"};

#ifdef _WIN32

// A child mode, the program the tests register for https: appends the arguments after its mode's own, one a line,
// to the file ZANTROVE_TEST_OPENED names.
int record_opened() {
    int count = 0;
    wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::ofstream out(fs::path(::_wgetenv(L"ZANTROVE_TEST_OPENED")), std::ios::app | std::ios::binary);
    for (int i = 2; i < count; ++i)
        out << win32::narrow(args[i]) << '\n';
    ::LocalFree(args);
    return 0;
}

[[maybe_unused]] const bool recorder_registered = testing::register_child_mode("record-opened", record_opened);

// Makes `command` the program for https for the life of the object, then puts the previous one back. It is written
// through HKEY_CLASSES_ROOT, which is what the shell reads (wine's does not look at the user's own classes).
class HttpsHandler {
public:
    explicit HttpsHandler(const std::wstring& command) {
        DWORD size = 0;
        if (::RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            std::wstring value(size / sizeof(wchar_t), L'\0');
            if (::RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) ==
                ERROR_SUCCESS) {
                value.resize(std::wcslen(value.c_str()));
                previous_ = value;
            }
        }
        set(command);
    }
    ~HttpsHandler() {
        if (previous_) {
            set(*previous_);
        } else {
            ::RegDeleteKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr);
        }
    }

    // The command the shell will run for https now.
    static std::wstring current() {
        wchar_t value[1024] = {};
        DWORD size = sizeof(value);
        ::RegGetValueW(HKEY_CLASSES_ROOT, kKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
        return value;
    }

private:
    static constexpr const wchar_t* kKey = L"https\\shell\\open\\command";

    static void set(const std::wstring& command) {
        EXPECT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, kKey, nullptr, REG_SZ, command.c_str(),
                                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    std::optional<std::wstring> previous_;
};

std::wstring this_program() {
    wchar_t program[MAX_PATH];
    EXPECT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    return program;
}

// The lines of `file` once it has `count` of them (or after 60 s, as many as there are).
std::vector<std::string> lines_of(const fs::path& file, std::size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1200; ++i) {
        lines.clear();
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (lines.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
}

// One test: the program for https is the system's, so its cases must not run at once.
TEST(Browser, HandsOnlyHttpsAddressesToTheProgramRegisteredForThem) {
    TempDir dir;
    const fs::path opened = dir / "opened";
    testing::ScopedEnv variable("ZANTROVE_TEST_OPENED", win32::text(opened).c_str());
    const std::string mode = testing::child_mode_argument("record-opened");
    {
        const std::wstring command = L"\"" + this_program() + L"\" " + win32::wide(mode) + L" \"%1\"";
        const HttpsHandler handler(command);
        ASSERT_EQ(HttpsHandler::current(), command);  // never a real browser

        for (const auto& address : kRefused) {
            EXPECT_EQ(failure_of([&] { open_in_browser(address); }),
                      "Refusing to open " + address + ": only https addresses are allowed.");
        }
        open_in_browser("https://");
        EXPECT_EQ(lines_of(opened, 1), std::vector<std::string>{"https://"});
        open_in_browser("https://example.com/a?b=1&c=%20d");
        EXPECT_EQ(lines_of(opened, 2), (std::vector<std::string>{"https://", "https://example.com/a?b=1&c=%20d"}));
        // Cut at the NUL it would open another address.
        EXPECT_TRUE(failure_of([] { open_in_browser(std::string("https://a\0b", 11)); }).starts_with("Cannot open "));
    }
    {
        const std::wstring command = L"\"C:\\no such folder\\browser.exe\" \"%1\"";
        const HttpsHandler handler(command);
        ASSERT_EQ(HttpsHandler::current(), command);
        const std::string failure = failure_of([] { open_in_browser("https://example.com/"); });
        EXPECT_TRUE(failure.starts_with("Cannot open https://example.com/: ")) << failure;
        EXPECT_TRUE(failure.ends_with(")")) << failure;
    }
    EXPECT_EQ(lines_of(opened, 2).size(), 2u);
}

#else

TEST(Browser, RefusesAnythingButHttpsBeforeLookingForTheOpener) {
    testing::ScopedEnv path("PATH", "");  // an address that passed would fail for want of xdg-open
    for (const auto& address : kRefused) {
        EXPECT_EQ(failure_of([&] { open_in_browser(address); }),
                  "Refusing to open " + address + ": only https addresses are allowed.");
    }
    EXPECT_EQ(failure_of([] { open_in_browser("https://"); }), "Cannot open https://: xdg-open was not found on PATH.");
}

#endif

}  // namespace
}  // namespace zantrove
