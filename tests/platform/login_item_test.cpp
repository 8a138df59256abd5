/*
 * Checks how a command line is quoted for Windows and how a program is registered to start at
 * login. The quoting test compares fixed expected strings and, on Windows, feeds them back through
 * the system's parser. The login item tests then go through enable, is_enabled and disable and
 * inspect the result independently: in the user's Run registry key on Windows, elsewhere in a
 * desktop entry below a temporary configuration folder. The Windows tests change the real registry
 * of the current user, so they use value names of their own and remove them again.
 */
#include "packages/platform/src/login_item.hpp"

#include <filesystem>

#ifdef _WIN32
// shellapi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/command_line.hpp"
#ifdef _WIN32
#include "packages/platform/src/win32.hpp"
#endif
#include "tests/support/environment.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::environment_of;
using testing::TempDir;

TEST(WindowsCommandLine, QuotesWhatTheSystemsParserWouldSplitOrUnescape) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {R"(C:\Program Files\Zantrove\zantrove.exe)",
              {"--hidden"},
              R"("C:\Program Files\Zantrove\zantrove.exe" --hidden)"},
             {R"(C:\Zantrove\zantrove.exe)", {}, R"("C:\Zantrove\zantrove.exe")"},
             {R"(C:\a\)", {"a b", "", "tab\there"}, "\"C:\\a\\\" \"a b\" \"\" \"tab\there\""},
             {"p",
              {R"(say "hi")", R"(a\"b)", R"(a\\b)", R"(end\)", R"(end \)"},
              R"("p" "say \"hi\"" "a\\\"b" a\\b end\ "end \\")"},
         }) {
        EXPECT_EQ(windows_command_line(c.program, c.args), c.expected);
#ifdef _WIN32
        // The system's own parser gives back what went in.
        int count = 0;
        wchar_t** parsed = ::CommandLineToArgvW(win32::wide(c.expected).c_str(), &count);
        std::vector<std::string> round_trip;
        for (int i = 0; i < count; ++i)
            round_trip.push_back(win32::narrow(parsed[i]));
        ::LocalFree(parsed);
        std::vector<std::string> expected = {c.program};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(round_trip, expected);
#endif
    }
    // A quote in the program path has no escaped form, and a NUL would cut the command line short.
    // The explicit lengths 9 and 3 keep the text behind the NUL in the strings.
    for (const auto& [program, arg] : std::vector<std::pair<std::string, std::string>>{
             {R"(C:\a"b.exe)", "--hidden"}, {std::string("C:\\a\0.exe", 9), "x"}, {"p", std::string("a\0b", 3)}}) {
        EXPECT_THROW(windows_command_line(program, {arg}), Error);
    }
}

#ifdef _WIN32

const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value as another reader sees it; nothing when it is absent.
std::optional<std::wstring> run_value(const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer the call only reports type and size. Any failure counts as an absent value.
    if (::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    std::wstring value(size / sizeof(wchar_t), L'\0');
    // The size is in bytes and includes the NUL. This call updates it to what was really copied,
    // and the resize below relies on that: "--hidden" takes 18 bytes, which are 9 units, of which
    // 8 remain.
    EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kRunKey, name, RRF_RT_REG_SZ, nullptr, value.data(), &size),
              ERROR_SUCCESS);
    value.resize(size / sizeof(wchar_t) - 1);  // the terminating NUL
    return value;
}

// A value left behind by an interrupted run is deleted first; otherwise the first is_enabled check
// would fail.
TEST(LoginItem, TheRunValueIsWrittenReadBackAndRemoved) {
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Zantrove Test 1");
    // The item can be const because enabling changes the registry and not the object. The accented
    // folder shows that the path survives the conversion to and from wide text.
    const LoginItem item(Paths{}, "dev.zantrove.desktop", "Zantrove Test 1",
                         fs::path(L"C:\\Program Files\\Zantrove Ünï\\zantrove.exe"), {"--hidden"});
    EXPECT_FALSE(item.is_enabled());
    EXPECT_NO_THROW(item.disable());  // nothing to remove

    item.enable();
    EXPECT_TRUE(item.is_enabled());
    EXPECT_EQ(run_value(L"Zantrove Test 1"), L"\"C:\\Program Files\\Zantrove Ünï\\zantrove.exe\" --hidden");
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(run_value(L"Zantrove Test 1").value().c_str(), &argc);
    // This has to be an ASSERT, since the lines below index argv.
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(std::wstring(argv[0]), L"C:\\Program Files\\Zantrove Ünï\\zantrove.exe");
    EXPECT_EQ(std::wstring(argv[1]), L"--hidden");
    ::LocalFree(argv);

    item.enable();  // again: the same one value
    EXPECT_EQ(run_value(L"Zantrove Test 1"), L"\"C:\\Program Files\\Zantrove Ünï\\zantrove.exe\" --hidden");
    item.disable();
    EXPECT_FALSE(item.is_enabled());
    EXPECT_EQ(run_value(L"Zantrove Test 1"), std::nullopt);
    EXPECT_NO_THROW(item.disable());
}

TEST(LoginItem, LeavesOtherRunValuesAndRefusesACommandItCannotWrite) {
    const std::wstring other = L"\"C:\\Other\\other.exe\" /background";
    // The registry takes the length in bytes, including the terminating NUL, hence the added one
    // before the multiplication.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Other Program", REG_SZ, other.c_str(),
                                static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const LoginItem item(Paths{}, "dev.zantrove.desktop", "Zantrove Test 2", fs::path(L"C:\\Zantrove\\zantrove.exe"),
                         {"--hidden"});
    item.enable();
    item.disable();
    EXPECT_EQ(run_value(L"Other Program"), other);

    // This item shares its value name with the one just disabled, so is_enabled can show that the
    // failed enable wrote nothing. The length 10 covers "--hidden", the NUL and the x.
    // Construction accepts the argument; the refusal comes from enable.
    const LoginItem broken(Paths{}, "dev.zantrove.desktop", "Zantrove Test 2", fs::path(L"C:\\Zantrove\\zantrove.exe"),
                           {std::string("--hidden\0x", 10)});
    EXPECT_EQ(testing::failure_of([&] { broken.enable(); }), "A command line cannot hold a NUL character.");
    EXPECT_FALSE(broken.is_enabled());
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Other Program");
}

#else

// The folders of a user whose configuration folder is `config` (XDG_CONFIG_HOME).
Paths with_config(const fs::path& config) {
    // Only these two variables are handed over, so the tests do not depend on the real user's home
    // or configuration.
    return Paths::resolve(environment_of({{"HOME", "/home/someone"}, {"XDG_CONFIG_HOME", config.native()}}));
}

TEST(LoginItem, EnableQueryDisable) {
    TempDir dir;
    LoginItem item(with_config(dir / "config"), "dev.zantrove.desktop", "Zantrove", "/opt/zantrove/zantrove-desktop",
                   {"--hidden"});
    // The "config" folder does not exist yet, so enable has to create it together with
    // "autostart".
    const auto entry = dir / "config/autostart/dev.zantrove.desktop.desktop";

    EXPECT_FALSE(item.is_enabled());
    item.enable();
    EXPECT_TRUE(item.is_enabled());
    EXPECT_EQ(testing::read_file(entry),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zantrove\n"
              "Exec=/opt/zantrove/zantrove-desktop --hidden\nTerminal=false\nStartupNotify=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    item.enable();  // again: still one entry, same text
    EXPECT_TRUE(item.is_enabled());
    item.disable();
    EXPECT_FALSE(item.is_enabled());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_NO_THROW(item.disable());
}

TEST(LoginItem, QuotesTheExecutableWhereTheEntryFormatNeedsIt) {
    TempDir dir;
    const Paths paths = with_config(dir.path());
    // Two layers of escaping apply. Inside a quoted Exec argument, " and $ get a backslash, and
    // the entry's string format then doubles that backslash, so a"b ends up as a\\"b in the file.
    // A percent sign starts a field code and is doubled instead, which needs no quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/a b/zantrove-desktop", "Exec=\"/home/a b/zantrove-desktop\" --hidden"},
        {"/home/a\"b/app", "Exec=\"/home/a\\\\\"b/app\" --hidden"},
        {"/home/$HOME/app", "Exec=\"/home/\\\\$HOME/app\" --hidden"},
        {"/home/100%/app", "Exec=/home/100%%/app --hidden"},
    };
    for (const auto& [executable, line] : cases) {
        LoginItem item(paths, "dev.zantrove.desktop", "Zantrove", executable, {"--hidden"});
        // The line feeds on both sides make the search match a whole line and not just a part of
        // one.
        EXPECT_NE(item.entry_text().find("\n" + line + "\n"), std::string::npos) << item.entry_text();
    }
    // A line feed in the path would begin a second Exec line in the entry, so the text is refused
    // and no file appears.
    LoginItem newline(paths, "dev.zantrove.desktop", "Zantrove", "/tmp/a\nExec=evil", {"--hidden"});
    EXPECT_THROW(newline.entry_text(), Error);
    EXPECT_THROW(newline.enable(), Error);
    EXPECT_FALSE(newline.is_enabled());
}

TEST(LoginItem, UsesHomeWhenTheConfigFolderIsUnsetOrRelative) {
    TempDir dir;
    const auto expected = dir / ".config/autostart/dev.zantrove.desktop.desktop";
    // The XDG rules accept only absolute folders, so a relative XDG_CONFIG_HOME is treated like an
    // unset one. Both rounds use the same file; the disable at the end of the first lets the
    // second start without it.
    for (const auto& paths :
         {Paths::resolve(environment_of({{"HOME", dir.path().native()}})),
          Paths::resolve(environment_of({{"HOME", dir.path().native()}, {"XDG_CONFIG_HOME", "relative/config"}}))}) {
        LoginItem item(paths, "dev.zantrove.desktop", "Zantrove", "/usr/bin/app", {"--hidden"});
        item.enable();
        EXPECT_TRUE(fs::is_regular_file(expected));
        item.disable();
        EXPECT_FALSE(fs::exists(expected));
    }
}

TEST(LoginItem, RefusesARelativeOrMissingHomeInsteadOfWritingInTheWorkingFolder) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    // A relative path would resolve against the working folder, so the test moves into an empty
    // one and checks at the end that it is still empty.
    fs::current_path(dir.path());
    for (const auto& [environment, message] : std::vector<std::pair<EnvLookup, std::string>>{
             {environment_of({{"HOME", "relative/home"}}),
              "zantrove path resolution failed: HOME must be absolute, but it is relative/home."},
             {environment_of({}), "zantrove path resolution failed: HOME is not set."},
         }) {
        // Resolving the paths does not throw for a bad HOME; the error appears when the entry's
        // location is needed. Here enable puts its own message in front, while is_enabled passes
        // the cause on unchanged.
        LoginItem item(Paths::resolve(environment), "dev.zantrove.desktop", "Zantrove", "/usr/bin/app", {"--hidden"});
        EXPECT_EQ(testing::failure_of([&] { item.enable(); }), "Could not write the start-at-login entry.: " + message);
        EXPECT_EQ(testing::failure_of([&] { (void)item.is_enabled(); }), message);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // The working folder belongs to the whole process, so it is put back for later tests and
    // before the temporary folder is removed.
    fs::current_path(previous);
}

TEST(LoginItem, ReportsAFolderThatCannotBeWritten) {
    TempDir dir;
    // A plain file at the folder's place makes the write fail for every user, even one whom
    // permissions would not stop.
    testing::write_file(dir / "autostart", "a file where the folder should be");
    LoginItem item(with_config(dir.path()), "dev.zantrove.desktop", "Zantrove", "/usr/bin/app", {"--hidden"});
    try {
        item.enable();
        FAIL() << "enable succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "Could not write the start-at-login entry.");
        // The outer message says what failed, and the I/O error must still be found in the chain
        // beneath it. std::current_exception yields that chain only while the handler runs.
        EXPECT_NE(find_io_error(std::current_exception()), nullptr) << render_chain(error);
    }
}

#endif

}  // namespace
}  // namespace zantrove
