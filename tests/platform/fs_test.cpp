/*
 * Runs the file system helpers against real files in temporary folders and checks contents, modes,
 * leftovers and failure texts. The write tests rest on one sequence: a temporary file is filled
 * beside the target and then renamed over it, so a failure or a kill before the rename must leave
 * the old target whole. Two situations need a second process: a write that hits a file size limit,
 * and a writer killed at the hook before the rename, which first signals its parent through a pipe
 * or a marker file. Helpers and constants near the top absorb the platform differences, so the
 * tests can share their expectations.
 */
#include "packages/platform/src/fs.hpp"

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/file_lock.hpp"
#include "packages/platform/src/paths.hpp"
#include "tests/support/child_mode.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
#ifndef _WIN32
using testing::inode_of;
using testing::mode_of;
#endif

// The system's errors as the failures below end: on Windows by their number alone, since each Windows language (and
// wine) words them differently (see failure_of_code).
#ifdef _WIN32
const std::string kNotAFolder = "(os error 267)";
const std::string kNoSuchFolder = "(os error 3)";
// On Windows, reading a folder as a file is expected to end with the same number as using a file
// as a folder.
const std::string kIsAFolder = kNotAFolder;
#else
const std::string kNotAFolder = "Not a directory (os error 20)";
const std::string kNoSuchFolder = "No such file or directory (os error 2)";
const std::string kIsAFolder = "Is a directory (os error 21)";
#endif

// failure_of, with the system's wording of the final cause left out on Windows: "...: (os error 3)".
template <typename Fn>
std::string failure_of_code(Fn&& fn) {
    std::string failure = failure_of(std::forward<Fn>(fn));
#ifdef _WIN32
    // Example: in "a.: Not found (os error 3)" the code starts at 13 and the last ": " before it
    // at 2, so 10 characters from position 4 are erased, leaving "a.: (os error 3)". Without a ":
    // " the text is erased from its start up to the bracket. A failure without a system code stays
    // as it is.
    const std::size_t code = failure.rfind(" (os error ");
    const std::size_t cause = failure.rfind(": ", code);
    if (code != std::string::npos) {
        failure.erase(cause == std::string::npos ? 0 : cause + 2,
                      code + 1 - (cause == std::string::npos ? 0 : cause + 2));
    }
#endif
    return failure;
}

// Whether this system lets the test make symbolic links (Windows needs a privilege or the developer mode for them).
bool can_link(const fs::path& dir) {
    // The error_code overload reports a refusal without throwing. The link's target need not
    // exist, so the probe leaves nothing but the link to clean up.
    std::error_code error;
    fs::create_symlink(dir / "probe-target", dir / "probe-link", error);
    if (error) return false;
    // Removed again because some callers later compare the whole listing of this folder.
    fs::remove(dir / "probe-link");
    return true;
}

// Lists the names that look like the writer's temporary files, directly in `dir` and not below it.
// Tests use it to show that nothing was left behind, or to find what a killed writer left.
std::vector<std::string> temporary_files_in(const fs::path& dir) {
    static const std::regex pattern(R"(\.zantrove-[0-9a-f]{32}\.tmp)");
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // The whole name has to match, so a longer name such as one ending in ".tmp~" is not
        // counted.
        if (std::regex_match(name, pattern)) found.push_back(name);
    }
    return found;
}

#ifdef _WIN32
constexpr std::string_view kHomeVariable = "USERPROFILE";
#else
constexpr std::string_view kHomeVariable = "HOME";
#endif

// A null `home` means that the variable is absent, which differs from an empty value: that one is
// present but not absolute. The values come from a made-up environment, so the process's own
// variables stay untouched.
Paths paths_with_home(const char* home) {
    if (home == nullptr) return Paths::resolve(testing::environment_of({}));
    return Paths::resolve(testing::environment_of({{std::string(kHomeVariable), home}}));
}

TEST(HomeDir, UsesHomeUnchanged) {
#ifdef _WIN32
    // Compared as text, because path equality may treat both kinds of separator as the same and
    // hide a rewrite.
    for (const char* home : {"C:\\Users\\someone\\.\\x\\", "c:/users/someone", "\\\\server\\share\\someone"}) {
        EXPECT_EQ(paths_with_home(home).home().string(), home);
    }
    // The state folder is the home folder's text, one backslash, and the segment as written.
    EXPECT_EQ(paths_with_home("C:\\Users\\someone").state().string(), "C:\\Users\\someone\\.local/state/zantrove");
#else
    EXPECT_EQ(paths_with_home("/home/someone/./x/").home(), fs::path("/home/someone/./x/"));
#endif
}

TEST(HomeDir, RefusesAMissingOrRelativeHomeAndCreatesNothing) {
    TempDir dir;
    fs::path previous = fs::current_path();
    // With the empty temporary folder as the current one, a relative home that was accepted by
    // mistake would create its folders here, where the emptiness check at the end finds them.
    fs::current_path(dir.path());
    const std::string variable(kHomeVariable);
    EXPECT_EQ(failure_of([&] { paths_with_home(nullptr).state_dir(); }),
              "zantrove path resolution failed: " + variable + " is not set.");
    // A tilde is not expanded: "~/x" counts as a relative path like the others.
    std::vector<std::string> relative = {"", "home/someone", "~/x"};
#ifdef _WIN32
    // Without both a drive (or server) and a root, a Windows path is relative.
    relative.insert(relative.end(), {"Users\\someone", "C:Users", "\\Users\\someone", "/home/someone"});
#endif
    for (const std::string& value : relative) {
        const std::string message =
            "zantrove path resolution failed: " + variable + " must be absolute, but it is " + value + ".";
        // Resolving stands outside failure_of, so it must not throw for a relative value. The
        // failure comes when home() or state_dir() is called, with the same text from both.
        const Paths paths = paths_with_home(value.c_str());
        EXPECT_EQ(failure_of([&] { paths.home(); }), message);
        EXPECT_EQ(failure_of([&] { paths.state_dir(); }), message);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // Restored before `dir` is destroyed, so that the process no longer stands in the temporary
    // folder by then.
    fs::current_path(previous);
}

TEST(StateDir, CreatesTheMissingChainPrivatelyAndIsStableOnASecondCall) {
    TempDir dir;
    // Even the home folder is missing here, so the whole chain has to be created.
    const Paths paths = Paths::for_home(dir / "user");
    fs::path expected = dir / "user/.local/state/zantrove";

    EXPECT_EQ(paths.state_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
#ifndef _WIN32
    EXPECT_EQ(mode_of(expected), 0700u);
    // Folders made on the way must be as private as the last one.
    EXPECT_EQ(mode_of(dir / "user/.local"), 0700u);
#endif

    // The file shows that the second call keeps the existing folder and does not empty or recreate
    // it.
    write_file(expected / "keep", "x");
    EXPECT_EQ(paths.state_dir(), expected);
    EXPECT_EQ(read_file(expected / "keep"), "x");
}

TEST(StateDir, TakesTheHomeVariableAsUtf8) {
    TempDir dir;
    const std::u8string folder = dir.path().u8string();
    // The value carries the two UTF-8 bytes of the accented letter. The check below names the
    // folder through a u8 literal, so it fails if the bytes were read in another encoding. The
    // folder's text is copied element by element because a u8string does not convert to
    // std::string.
    const Paths paths = paths_with_home((std::string(folder.begin(), folder.end()) + "/Jos\xc3\xa9").c_str());
    paths.state_dir();
    EXPECT_TRUE(fs::is_directory(dir / fs::path(u8"Jos\u00e9") / ".local/state/zantrove"));
}

TEST(StateDir, RefusesALinkOrAFileInPlaceOfTheFolder) {
    TempDir dir;
    const Paths paths = Paths::for_home(dir.path());
    fs::path state = dir / ".local/state/zantrove";
    // The parents exist beforehand, so only the last component can cause the refusals below.
    fs::create_directories(dir / ".local/state");
    fs::create_directories(dir / "elsewhere");

    if (can_link(dir.path())) {
        // The link leads to a usable folder. Code that followed it would succeed, so the refusal
        // shows that the link itself was examined.
        fs::create_directory_symlink(dir / "elsewhere", state);
        EXPECT_EQ(failure_of([&] { paths.state_dir(); }),
                  "Refusing to use " + state.string() + " because the private zantrove directory is a symbolic link.");

        fs::remove(state);
        fs::create_symlink(dir / "missing", state);  // a dangling link is still a link
        EXPECT_EQ(failure_of([&] { paths.state_dir(); }),
                  "Refusing to use " + state.string() + " because the private zantrove directory is a symbolic link.");
        // The link has to go first, or the write below would pass through it and create "missing"
        // instead of a file at `state`.
        fs::remove(state);
    }

    write_file(state, "not a folder");
    EXPECT_EQ(failure_of([&] { paths.state_dir(); }),
              "Cannot use " + state.string() + " as the private zantrove directory because it is not a directory.");
}

TEST(EnsurePrivateDir, ReportsAFolderThatCannotBeCreated) {
    TempDir dir;
    // A regular file as the parent makes the creation fail in the system call, which tests that
    // the system's cause is appended to the message.
    write_file(dir / "file", "");
    fs::path wanted = dir / "file/sub";
    EXPECT_EQ(failure_of_code([&] { ensure_private_dir(wanted); }),
              "Failed to create private zantrove directory " + wanted.string() + ".: " + kNotAFolder);
}

#ifndef _WIN32
TEST(EnsureUserPrivateDir, MakesAFolderOfThisUserAloneAndRefusesAnyOther) {
    TempDir dir;
    const fs::path folder = dir / "zantrove-run";
    ensure_user_private_dir(folder);
    EXPECT_EQ(mode_of(folder), 0700u);
    ::chmod(folder.c_str(), 0777);
    ensure_user_private_dir(folder);  // ours, but open to others: narrowed
    EXPECT_EQ(mode_of(folder), 0700u);

    const fs::path link = dir / "link";
    // The link's target would pass every check by itself, so only the link can be the reason for
    // the refusal.
    fs::create_directory_symlink(folder, link);
    EXPECT_EQ(failure_of([&] { ensure_user_private_dir(link); }),
              "Refusing to use " + link.string() + " because the private zantrove directory is a symbolic link.");
    write_file(dir / "file", "");
    EXPECT_EQ(
        failure_of([&] { ensure_user_private_dir(dir / "file"); }),
        "Cannot use " + (dir / "file").string() + " as the private zantrove directory because it is not a directory.");
    // Only the last folder is created; a missing parent is an error.
    EXPECT_EQ(failure_of([&] { ensure_user_private_dir(dir / "no/parent"); }),
              "Failed to create private zantrove directory " + (dir / "no/parent").string() +
                  ".: No such file or directory (os error 2)");

    // Giving a folder away needs root. The checks above have already run by then, so other users
    // skip only the last case.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const fs::path foreign = dir / "foreign";
    fs::create_directory(foreign);
    ::chmod(foreign.c_str(), 0700);
    // The mode is already 0700, so the owner is the only thing left to object to.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(
        failure_of([&] { ensure_user_private_dir(foreign); }),
        "Refusing to use " + foreign.string() + " because the private zantrove directory belongs to another user.");
}
#endif

TEST(OpenLockFile, CreatesAnEmptyPrivateFileOrKeepsTheContent) {
    TempDir dir;
    {
        UniqueFd fd = open_lock_file(dir / "new.lock");
        EXPECT_TRUE(fd.valid());
#ifndef _WIN32
        // Close-on-exec keeps a program started meanwhile from inheriting the open lock file.
        EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
#endif
    }
    EXPECT_EQ(read_file(dir / "new.lock"), "");
#ifndef _WIN32
    EXPECT_EQ(mode_of(dir / "new.lock"), 0600u);
#endif

    write_file(dir / "old.lock", "pid 42");
    { UniqueFd fd = open_lock_file(dir / "old.lock"); }
    // Opening must not truncate: whatever a lock holder wrote into the file stays readable.
    EXPECT_EQ(read_file(dir / "old.lock"), "pid 42");

    // The missing folders are not created here, unlike in write_atomically.
    fs::path missing = dir / "no/such/folder.lock";
    EXPECT_EQ(failure_of_code([&] { open_lock_file(missing); }),
              "Failed to open zantrove lock " + missing.string() + ".: " + kNoSuchFolder);
}

TEST(FileLock, ExcludesOtherOpenersUntilReleased) {
    TempDir dir;
    // Both objects open the same file in one process and must still exclude each other. The lock
    // therefore has to belong to the opening, since one owned by the process would let the second
    // attempt succeed.
    FileLock first = FileLock::open(dir / "x.lock");
    FileLock second = FileLock::open(dir / "x.lock");
    EXPECT_TRUE(first.try_lock());
    EXPECT_FALSE(second.try_lock());
    first.unlock();
    EXPECT_TRUE(second.try_lock());
    {
        // The move takes the lock along without releasing it, so `first` still fails inside the
        // block and gets the lock after it.
        FileLock moved = std::move(second);
        EXPECT_TRUE(moved.locked());
        EXPECT_FALSE(first.try_lock());
    }  // released with the moved-to holder
    // This call waits for the lock, so it would hang if the moved-to object had not released it.
    first.lock();
    EXPECT_TRUE(first.locked());
}

TEST(WriteAtomically, CreatesTheFolderChainAndAPrivateFile) {
    TempDir dir;
    fs::path target = dir / "a/b/c/file.toml";
    // The explicit length keeps the NUL and the byte after it, so the content has to be written by
    // size and not as a C string.
    write_atomically(target, std::string("x\0y", 3));
    EXPECT_EQ(read_file(target), std::string("x\0y", 3));
#ifndef _WIN32
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
#endif
    // Temporary files are made beside the target, so this is the folder to search for one left
    // behind.
    EXPECT_TRUE(temporary_files_in(target.parent_path()).empty());
}

TEST(WriteAtomically, ReplacesAFileAsAWholeKeepingItsMode) {
    TempDir dir;
    fs::path target = dir / "file";
    // The old content is longer than the new, so a write in place without truncation would leave a
    // visible tail.
    write_file(target, "a much longer old content");
#ifdef _WIN32
    // The hidden attribute plays the part that the permission bits play elsewhere: it must survive
    // the replacement.
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    write_atomically(target, "new");
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(::GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_HIDDEN, DWORD{FILE_ATTRIBUTE_HIDDEN});
#else
    ::chmod(target.c_str(), 0644);
    ino_t old_inode = inode_of(target);

    write_atomically(target, "new");
    EXPECT_EQ(read_file(target), "new");
    // The old file's 0644 is carried over, although a file that did not exist before gets 0600.
    EXPECT_EQ(mode_of(target), 0644u);
    // A different inode proves that a new file took the name. A reader that still has the old file
    // open keeps seeing the old content whole.
    EXPECT_NE(inode_of(target), old_inode);
#endif

    // Empty content is valid: the file stays and becomes empty.
    write_atomically(target, "");
    EXPECT_EQ(read_file(target), "");
}

TEST(WriteAtomically, ReplacesALinkWithARegularFile) {
    TempDir dir;
    if (!can_link(dir.path())) GTEST_SKIP() << "this system makes no symbolic links here";
    write_file(dir / "real", "old");
    fs::create_symlink(dir / "real", dir / "link");
    // The rename replaces the link itself, so the file it pointed to keeps its content.
    // write_setup_file does the opposite.
    write_atomically(dir / "link", "new");
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "link"), "new");
    EXPECT_EQ(read_file(dir / "real"), "old");
}

TEST(WriteSetupFile, WritesThroughLinksAndKeepsThem) {
    TempDir dir;
    if (!can_link(dir.path())) GTEST_SKIP() << "this system makes no symbolic links here";
    fs::create_directories(dir / "dotfiles");
    write_file(dir / "dotfiles/config.toml", "old");
#ifndef _WIN32
    ::chmod((dir / "dotfiles/config.toml").c_str(), 0640);
#endif
    fs::create_symlink(dir / "dotfiles/config.toml", dir / "hop");
    // A relative link counts from the folder that holds it, so "hop" has to be looked up in `dir`
    // and not in the current folder.
    fs::create_symlink("hop", dir / "config.toml");  // two links, the first relative

    // The write has to follow config.toml to hop and then to dotfiles/config.toml, and replace
    // only that last file. Replacing either link would cut the user's configuration off from the
    // file it points to.
    write_setup_file(dir / "config.toml", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "config.toml"));
    EXPECT_TRUE(fs::is_symlink(dir / "hop"));
    EXPECT_EQ(read_file(dir / "dotfiles/config.toml"), "new");
#ifndef _WIN32
    EXPECT_EQ(mode_of(dir / "dotfiles/config.toml"), 0640u);
#endif
    // Both folders are searched, since the temporary file belongs beside the final file and must
    // not be left beside the link either.
    EXPECT_TRUE(temporary_files_in(dir / "dotfiles").empty());
    EXPECT_TRUE(temporary_files_in(dir.path()).empty());
}

TEST(WriteSetupFile, WritesAMissingPathAsGiven) {
    TempDir dir;
    write_setup_file(dir / "new/settings.json", "{}\n");
    EXPECT_EQ(read_file(dir / "new/settings.json"), "{}\n");
}

TEST(WriteSetupFile, ReplacesOnlyWhileTheCallerStillAgrees) {
    TempDir dir;
    write_file(dir / "settings.json", "old");
    int asked = 0;
    // The callback has the last word on the replacement. A false answer makes the call return
    // false and leaves both the old content and a folder free of temporary files.
    EXPECT_FALSE(write_setup_file_if(dir / "settings.json", "new", [&] {
        ++asked;
        return false;
    }));
    // Asked exactly once: a refusal is final and is not tried again.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(read_file(dir / "settings.json"), "old");
    EXPECT_TRUE(temporary_files_in(dir.path()).empty());

    EXPECT_TRUE(write_setup_file_if(dir / "settings.json", "new", [] { return true; }));
    EXPECT_EQ(read_file(dir / "settings.json"), "new");
}

TEST(WriteAtomically, FailuresNameTheStepLeaveTheTargetAndNoTemporaryFile) {
    TempDir dir;

    // A bare file name has an empty parent path. It is refused and not taken as relative to the
    // current folder.
    EXPECT_EQ(failure_of([] { write_atomically("file.toml", "x"); }),
              "Cannot securely write file.toml because it has no parent directory.");

    write_file(dir / "plain", "");
    EXPECT_EQ(failure_of_code([&] { write_atomically(dir / "plain/sub/x", "x"); }),
              "Failed to create directory " + (dir / "plain/sub").string() + ".: " + kNotAFolder);

    // A folder in place of the target cannot be replaced by a file.
    fs::create_directories(dir / "target/inside");
#ifdef _WIN32
    const std::string refused = "(os error 5)";  // access denied
#else
    const std::string refused = "Is a directory (os error 21)";
#endif
    // This case gets as far as the replacement, when the temporary file already exists, so it also
    // tests the removal of that file after a failure.
    EXPECT_EQ(
        failure_of_code([&] { write_atomically(dir / "target", "x"); }),
        "Failed to atomically replace " + (dir / "target").string() + " with the completed setup file.: " + refused);
    EXPECT_TRUE(fs::is_directory(dir / "target/inside"));
    EXPECT_TRUE(temporary_files_in(dir.path()).empty());
}

#ifndef _WIN32
// Runs fn in a forked child and returns what it wrote to the pipe (the child's only output channel).
template <typename Fn>
std::string in_child(Fn&& fn) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
    pid_t pid = ::fork();
    // The child leaves through _exit, so it neither returns into the test runner nor runs the
    // destructors of objects copied from the parent, such as the temporary folder's.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string out = fn();
        (void)!::write(pipe_fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    // The loop ends when the child's exit closes the last write end, which works only because the
    // parent has already closed its own copy. Reading everything before waiting also keeps a child
    // with a long message from blocking on a full pipe.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(WriteAtomically, AFailedWriteLeavesTheTargetAndRemovesTheTemporaryFile) {
    TempDir dir;
    fs::path target = dir / "file";
    write_file(target, "old");
    // Done in a child because the limit would otherwise hold for the rest of the test program, and
    // a lowered hard limit cannot be raised again without privileges.
    std::string message = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // At most 16 bytes fit into a file, so writing 4096 has to fail. With SIGXFSZ ignored, the
        // write returns an error instead of killing the child. The limit covers files and not
        // pipes, so the message still reaches the parent.
        struct rlimit limit {
            16, 16
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return failure_of([&] { write_atomically(target, std::string(4096, 'x')); });
    });
    // The temporary name is random, so the message is matched against a pattern.
    EXPECT_TRUE(
        std::regex_match(message, std::regex("Failed to write temporary file " + dir.path().string() +
                                             R"(/\.zantrove-[0-9a-f]{32}\.tmp\.: File too large \(os error 27\))")))
        << message;
    EXPECT_EQ(read_file(target), "old");
    EXPECT_TRUE(temporary_files_in(dir.path()).empty());
}
#endif

#ifdef _WIN32
// Where the writer of the child mode below says that it stopped before the rename.
fs::path g_ready_file;

// Runs as the hook inside write_atomically. The marker file tells the parent that the temporary
// file is complete; after that only a kill ends the process, so the rename is never reached.
void stop_before_rename(const fs::path&) {
    write_file(g_ready_file, "r");
    ::Sleep(INFINITE);
}

// A child mode: writes the file that ZANTROVE_TEST_TARGET names and stops before the rename.
int write_and_stop() {
    // The parent sets this variable before it starts the child; the mode cannot work without it.
    const fs::path target = std::getenv("ZANTROVE_TEST_TARGET");
    g_ready_file = target.string() + ".ready";
    testing_seams::set_before_rename_hook(&stop_before_rename);
    try {
        write_atomically(target, std::string(1 << 20, 'n'));
    } catch (...) {
    }
    // Reached only if the write ended without stopping in the hook. The exit then tells the
    // waiting parent to give up.
    return 1;
}

// Exists for the side effect of its initialization, which registers the mode along with the
// program's other globals.
[[maybe_unused]] const bool writer_registered = testing::register_child_mode("stopped-writer", write_and_stop);

// Starts this test program as a writer of the target, waits until it has flushed its temporary file and kills it.
void kill_writer_before_rename(const fs::path& target) {
    testing::ScopedEnv variable("ZANTROVE_TEST_TARGET", target.string().c_str());
    wchar_t program[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    const std::string argument = testing::child_mode_argument("stopped-writer");
    // The quotes keep a program path with spaces together as one argument.
    std::wstring command = L"\"" + std::wstring(program) + L"\" " + std::wstring(argument.begin(), argument.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may change the command line in place, so it gets the string's own writable
    // buffer. The null environment lets the child inherit this process's variables, including the
    // one set above.
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    ::CloseHandle(child.hThread);
    bool ready = false;
    // Up to 1200 rounds of 50 ms give the writer about 60 seconds. The wait on the process doubles
    // as the pause between two looks at the marker.
    for (int i = 0; i < 1200 && !ready; ++i) {
        ready = fs::exists(target.string() + ".ready");
        if (!ready && ::WaitForSingleObject(child.hProcess, 50) == WAIT_OBJECT_0) break;  // the writer gave up
    }
    ::TerminateProcess(child.hProcess, 9);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::CloseHandle(child.hProcess);
    // Checked only after the child has ended and its handle is closed, so a failure here leaves no
    // process behind.
    ASSERT_TRUE(ready);
    fs::remove(target.string() + ".ready");
}
#else
// The pipe's write end, set only in the forked child before the hook can run; the parent's copy
// keeps -1.
int g_ready_fd = -1;

void stop_before_rename(const fs::path&) {
    (void)!::write(g_ready_fd, "r", 1);
    // pause returns after any handled signal, so the loop is needed to hold the writer until it is
    // killed.
    for (;;)
        ::pause();
}

// Forks a writer of the target, waits until it has flushed its temporary file and kills it.
void kill_writer_before_rename(const fs::path& target) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        g_ready_fd = ready[1];
        // Set after the fork, so the hook exists only in the child and later writes in this
        // program run through to their rename.
        testing_seams::set_before_rename_hook(&stop_before_rename);
        try {
            write_atomically(target, std::string(1 << 20, 'n'));
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte = 0;
    // If the child gives up, its exit closes the last write end and the read returns 0, so the
    // test fails here and does not hang. That depends on the parent having closed its own write
    // end above.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child flushed its temporary file and waits before the rename
    ::close(ready[0]);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Confirms that the writer died from the signal and did not exit by itself.
    EXPECT_TRUE(WIFSIGNALED(status));
}
#endif

TEST(WriteAtomically, AWriterKilledBeforeTheRenameLeavesTheOldTargetWhole) {
    TempDir dir;
    fs::path target = dir / "installation.toml";
    write_file(target, "old content\n");

    kill_writer_before_rename(target);
    // A failed ASSERT in the helper only returns from the helper, so the test has to stop itself.
    if (HasFatalFailure()) return;

    EXPECT_EQ(read_file(target), "old content\n");
    // The killed writer's complete temporary file is the only trace, and it never became the target.
    auto leftovers = temporary_files_in(dir.path());
    ASSERT_EQ(leftovers.size(), 1u);
    // The full 1 MiB shows that the new content had been written completely and only the rename
    // was missing.
    EXPECT_EQ(fs::file_size(dir / leftovers[0]), 1u << 20);
}

TEST(WriteAtomically, SweepsOnlyStaleTemporaryFilesOfItsOwn) {
    TempDir dir;
    const std::string stale = ".zantrove-0123456789abcdef0123456789abcdef.tmp";
    const std::string fresh = ".zantrove-fedcba9876543210fedcba9876543210.tmp";
    // Near misses of the temporary name: upper-case digits, 16 digits instead of 32, a trailing
    // character and no leading dot. They are made old as well, so only the name can keep them from
    // being swept.
    const std::vector<std::string> others = {
        ".zantrove-0123456789ABCDEF0123456789ABCDEF.tmp",  // not the writer's spelling
        ".zantrove-0123456789abcdef.tmp",
        ".zantrove-0123456789abcdef0123456789abcdef.tmp~",
        "zantrove-0123456789abcdef0123456789abcdef.tmp",
    };
    // Sets the modification time of an entry in `dir` two minutes back, which is old enough for
    // the sweep to count it as stale.
    const auto age = [&](const std::string& name) {
#ifdef _WIN32
        // The standard library cannot date a folder on Windows.
        const std::wstring path = (dir / name).wstring();
        // Opening a folder this way requires FILE_FLAG_BACKUP_SEMANTICS, and one of the aged
        // entries is a folder.
        HANDLE entry = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(entry, INVALID_HANDLE_VALUE);
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
        time.QuadPart -= 2ULL * 60 * 10'000'000;  // two minutes in 100 ns
        const FILETIME earlier{time.LowPart, time.HighPart};
        EXPECT_TRUE(::SetFileTime(entry, nullptr, nullptr, &earlier));
        ::CloseHandle(entry);
#else
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
#endif
    };
    for (const auto& name : others) {
        write_file(dir / name, "someone else's");
        age(name);
    }
    write_file(dir / stale, "left by a killed writer");
    age(stale);
    // It keeps its current time: a matching name alone must not cost a running writer its file.
    write_file(dir / fresh, "another writer, still at work");
    // A folder and a link under the writer's names are not its files.
    const std::string folder = ".zantrove-11111111111111111111111111111111.tmp";
    const std::string link = ".zantrove-22222222222222222222222222222222.tmp";
    fs::create_directory(dir / folder);
    const bool linked = can_link(dir.path());
    if (linked) fs::create_symlink(dir / "target", dir / link);
    age(folder);

    // The sweep is part of an ordinary write into the same folder.
    write_atomically(dir / "target", "new");

    // Everything but the stale file has to remain, with the new target added. The comparison
    // depends on order, so the list is sorted first.
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {fresh, folder, "target"});
    if (linked) expected.push_back(link);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::names_in(dir.path()), expected);
}

TEST(ReadFileIfExists, ReadsOnlyRegularFilesUpToTheLimit) {
    TempDir dir;
    write_file(dir / "file", "12345");
    // The limit is inclusive: 5 bytes pass a limit of 5, while a limit of 4 is a failure and not a
    // shortened result.
    EXPECT_EQ(read_file_if_exists(dir / "file", 5), "12345");
    // A missing file is an ordinary outcome and gives an empty optional, not an exception.
    EXPECT_EQ(read_file_if_exists(dir / "missing", 5), std::nullopt);
    EXPECT_EQ(failure_of([&] { read_file_if_exists(dir / "file", 4); }), "file is larger than 4 bytes");
#ifdef _WIN32
    EXPECT_EQ(failure_of([] { read_file_if_exists("NUL"); }), "not a regular file");
#else
    // A plain blocking open of a FIFO would wait for a writer, and /dev/zero never ends, so both
    // must be refused without a hang or an endless read.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(failure_of([&] { read_file_if_exists(dir / "fifo"); }), "not a regular file");
    EXPECT_EQ(failure_of([] { read_file_if_exists("/dev/zero"); }), "not a regular file");
#endif
    // A folder fails with the system's own error and not with the "not a regular file" text of the
    // other cases.
    EXPECT_EQ(failure_of_code([&] { read_file_if_exists(dir.path()); }), kIsAFolder);
}

TEST(PlatformPaths, APathWithANulByteIsRefusedBeforeAnyCall) {
    TempDir dir;
    write_file(dir / "victim", "keep");
    fs::create_directory(dir / "folder");
    write_file(dir / "folder/victim", "keep");
    // Cut at the NUL, each of these paths would name the victim.
    const fs::path file = dir / std::string("victim\0/x", 10);
    const fs::path inner = dir / std::string("folder\0/x/y", 12);
    const std::string refused = "path contains a NUL byte";
    EXPECT_EQ(failure_of([&] { remove_file(file); }), refused);
    EXPECT_EQ(failure_of([&] { read_file_if_exists(file); }), refused);
    EXPECT_EQ(failure_of([&] { write_atomically(file, "x"); }), refused);
    EXPECT_EQ(failure_of([&] { write_setup_file(file, "x"); }), refused);
    EXPECT_EQ(failure_of([&] { open_lock_file(file); }), refused);
    EXPECT_EQ(failure_of([&] { ensure_private_dir(inner); }), refused);
    // Here the NUL sits in the parent folder's part of the path, so checking the file name alone
    // would miss it.
    EXPECT_EQ(failure_of([&] { write_atomically(inner / "victim", "x"); }), refused);
    EXPECT_EQ(read_file(dir / "victim"), "keep");
    EXPECT_EQ(read_file(dir / "folder/victim"), "keep");
    // No folder "x" or other entry appeared, so the calls stopped before creating anything.
    EXPECT_EQ(testing::names_in(dir / "folder"), std::vector<std::string>{"victim"});
}

TEST(SamePath, ComparesComponentsWithSlashAsTheSeparator) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Doubled and trailing slashes and "." components are ignored, which also makes "" equal to
    // ".". A ".." is kept as a component, because behind a symbolic link "/a/.." need not be the
    // root. Letter case counts, and a backslash separates only on Windows.
    for (const Case& c : std::vector<Case>{
             {"/a", "/a", true},
             {"/a", "/./a", true},
             {"/a", "//a", true},
             {"/a/b/", "/a//b", true},
             {"a/./b", "a/b", true},
             {"/a", "a", false},
             {"/a", "/A", false},
             {"/a/b", "/a/../a/b", false},
#ifdef _WIN32
             {"/a\\b", "/a/b", true},  // both separators
             {"C:\\a\\.\\b\\", "C:/a/b", true},
#else
             {"/a\\b", "/a/b", false},
#endif
             {"/a", "/a/b", false},
             {"", ".", true},
         }) {
        EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

TEST(ComparePaths, OrdersComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering order;
    };
    // "/a/b" against "/a-b" compares "a" with "a-b" after the root, and the shorter name comes
    // first, whereas plain text would put "-" before "/". "/.." comes before "/-" although "." is
    // the larger byte, so ".." has a rank of its own.
    for (const Case& c : std::vector<Case>{
             {"/a", "/./a", std::strong_ordering::equal},
             {"/a", "/b", std::strong_ordering::less},
             {"/a", "/a/b", std::strong_ordering::less},    // a proper prefix first
             {"/a/b", "/a-b", std::strong_ordering::less},  // by components, not by text ("/" > "-")
             {"/z", "a", std::strong_ordering::less},       // the root before any name
             {"/..", "/-", std::strong_ordering::less},     // ".." before any other name
             {"/B", "/a", std::strong_ordering::less},      // bytes: upper case first
         }) {
        EXPECT_EQ(compare_paths(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must mirror the result: 0 <=> order turns less into greater and
        // leaves equal as it is. A sort depends on this symmetry.
        EXPECT_EQ(compare_paths(c.b, c.a), 0 <=> c.order) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace zantrove
