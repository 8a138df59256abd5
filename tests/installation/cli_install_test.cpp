/*
 * Tests the single steps an installation is made of, each on real files in a temporary folder. New
 * bytes are staged as a uniquely named file beside the destination, the lock is taken, and a
 * rename puts the staged file over the tool; the staged file belongs to its object and goes with
 * it if it was not installed. The other tests cover the default path, the clean-up of leftovers by
 * name, and the removal of the tool. Failures are compared as whole texts, system error included,
 * so a change of wording breaks them.
 */
#include "apps/service/src/installation/cli_install.hpp"

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/process.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::failure_of;
using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using testing::write_shell_script;

TEST(DefaultCliPath, IsTheToolInTheUsersBinFolder) {
    EXPECT_EQ(default_cli_path(Paths::for_home("/home/someone")), fs::path("/home/someone/.local/bin/zantrove"));
    // A relative home is refused instead of being resolved against the working directory.
    EXPECT_EQ(failure_of([] { default_cli_path(Paths::for_home("someone")); }),
              "zantrove path resolution failed: HOME must be absolute, but it is someone.");
}

TEST(StageCli, WritesAnExecutableUniqueFileBesideTheDestinationAndDeletesItWhenDropped) {
    TempDir dir;
    fs::path destination = dir / "new/bin/zantrove";
    fs::path first_path;
    {
        // Both copies are alive at once for the same destination, in a folder that staging itself
        // has to create.
        StagedCli first = stage_cli("#!/bin/sh\necho one\n", destination);
        StagedCli second = stage_cli("two", destination);
        first_path = first.path();
        EXPECT_EQ(first.path().parent_path(), destination.parent_path());
        EXPECT_TRUE(
            std::regex_match(first.path().filename().string(), std::regex(R"(\.zantrove-update-[A-Za-z0-9]{6})")))
            << first.path();
        EXPECT_NE(first.path(), second.path());
        EXPECT_EQ(read_file(first.path()), "#!/bin/sh\necho one\n");
        EXPECT_EQ(mode_of(first.path()), 0755u);
    }
    // The path was copied out because the object is gone by now; the folder made for it stays,
    // empty.
    EXPECT_FALSE(fs::exists(first_path));
    EXPECT_TRUE(fs::is_empty(destination.parent_path()));
}

TEST(StageCli, FailuresNameTheStepAndLeaveNoStagedFile) {
    TempDir dir;
    // A bare file name has an empty parent path, so there is no folder to stage in.
    EXPECT_EQ(failure_of([] { stage_cli("x", "zantrove"); }), "The CLI destination has no parent directory.");

    write_file(dir / "file", "");
    EXPECT_EQ(failure_of([&] { stage_cli("x", dir / "file/bin/zantrove"); }),
              "Could not create CLI directory " + (dir / "file/bin").string() + ".: Not a directory (os error 20)");

    // A write that the file-size limit stops half-way.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // The size limit holds for a whole process, so a child takes it and sends the message back
    // through the pipe. It leaves by `_exit`, which runs no destructors; otherwise its copy of
    // `dir` could delete the folder the parent still checks.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // With 16 bytes allowed, the 4096-byte write gets only partly through. As SIGXFSZ is
        // ignored, the next attempt fails with error 27 instead of the signal killing the child.
        struct rlimit limit {
            16, 16
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string message = failure_of([&] { stage_cli(std::string(4096, 'x'), dir / "bin/zantrove"); });
        (void)!::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[256];
    ssize_t n;
    // Ends when no writer is left, which is why the parent has closed its own write end first.
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(message, "Could not write the staged CLI.: File too large (os error 27)");
    // The folder was created, but the partly written file was removed again.
    EXPECT_TRUE(fs::is_empty(dir / "bin"));
}

TEST(StageCli, SweepsStaleStagedCopiesLeftByKilledInstallers) {
    TempDir dir;
    fs::path destination = dir / "bin/zantrove";
    fs::create_directories(destination.parent_path());
    // Stale files are dated two minutes back, in place of waiting for them to age.
    const auto add = [&](const std::string& name, bool stale) {
        write_file(dir / "bin" / name, "staged");
        if (stale) fs::last_write_time(dir / "bin" / name, fs::file_time_type::clock::now() - 2min);
    };
    add(".zantrove-update-aB3dE9", true);   // a killed installer's copy
    add(".zantrove-update-Zz0000", false);  // another installer's copy, still being checked
    // All of these are old too, so only their names protect them: five characters, seven, six with
    // an underscore, and the tool itself.
    const std::vector<std::string> others = {".zantrove-update-abc12", ".zantrove-update-abc1234",
                                             ".zantrove-update-abc_12", "zantrove"};
    for (const auto& name : others)
        add(name, true);

    StagedCli staged = stage_cli("new", destination);

    // What must remain: the near misses, the fresh copy and the one just staged. Sorted, because
    // the lists are compared in order.
    std::vector<std::string> expected = others;
    expected.push_back(".zantrove-update-Zz0000");
    expected.push_back(staged.path().filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(destination.parent_path()), expected);
}

TEST(InstallLock, IsExclusiveAcrossOpenersAndCreatedOnce) {
    TempDir dir;
    fs::path destination = dir / "zantrove";
    // An optional, so that the lock can be dropped while the second thread waits for it.
    std::optional<InstallLock> first = acquire_install_lock(destination);
    EXPECT_TRUE(fs::exists(dir / ".zantrove-install.lock"));
    std::atomic<bool> second_held = false;
    // Same process, second opening of the file: a lock owned by the process, as POSIX record locks
    // are, would let this thread straight through.
    std::thread second([&] {
        InstallLock lock = acquire_install_lock(destination);
        second_held = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second_held);
    // Must come before the join, or both threads would wait for ever.
    first.reset();
    second.join();
    EXPECT_TRUE(second_held);

    EXPECT_EQ(failure_of([] { acquire_install_lock("zantrove"); }), "The CLI installation has no parent directory.");
    // Unlike staging, locking does not create the folder; it has to exist beforehand.
    EXPECT_EQ(failure_of([&] { acquire_install_lock(dir / "missing/zantrove"); }),
              "Could not open the CLI installation lock.: No such file or directory (os error 2)");
}

TEST(ReplaceCliImage, RenamesTheStagedFileOverTheToolWhileTheOldOneRuns) {
    TempDir dir;
    fs::path destination = dir / "zantrove";
    // `exec` makes the started process itself the sleeping one, so its state can be asked for
    // after the swap.
    write_shell_script(destination, "exec sleep 30\n");
    Child running = spawn_process(SpawnOptions{destination, {}});
    write_file(dir / ".zantrove-retired-6f1d2a7e-3b1c-4d2e-9f00-1a2b3c4d5e6f", "left by an older version");

    InstallLock lock = acquire_install_lock(destination);
    StagedCli staged = stage_cli("new image", destination);
    fs::path staged_path = staged.path();
    // The rename gives the name to the new file and leaves the old one to whoever has it open or
    // running.
    replace_cli_image(lock, staged);

    EXPECT_EQ(read_file(destination), "new image");
    EXPECT_FALSE(fs::exists(staged_path));
    // The retired file written above is gone as well, so leftovers are swept along the way.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".zantrove-install.lock", "zantrove"}));
    EXPECT_FALSE(running.try_wait());  // the old image runs on
}

TEST(ReplaceCliImage, AFailedRenameLeavesTheDestinationAsItWas) {
    TempDir dir;
    fs::path destination = dir / "zantrove";
    // A plain file cannot be renamed over a directory, which makes the last step fail after
    // staging and locking have succeeded.
    fs::create_directories(destination / "busy");
    InstallLock lock = acquire_install_lock(destination);
    {
        StagedCli staged = stage_cli("new image", destination);
        EXPECT_EQ(failure_of([&] { replace_cli_image(lock, staged); }),
                  "Could not install the staged CLI; the previous image was restored.: Is a directory (os error 21)");
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".zantrove-install.lock", "zantrove"}));
    EXPECT_TRUE(fs::is_directory(destination / "busy"));
}

TEST(SweepRetiredImages, DeletesOnlyRetiredImageFiles) {
    TempDir dir;
    // One UUID in four spellings: hyphenated, bare upper-case digits, braced, and as a URN.
    std::vector<std::string> swept = {
        ".zantrove-retired-6f1d2a7e-3b1c-4d2e-9f00-1a2b3c4d5e6f",
        ".zantrove-retired-6F1D2A7E3B1C4D2E9F001A2B3C4D5E6F",
        ".zantrove-retired-{6f1d2a7e-3b1c-4d2e-9f00-1a2b3c4d5e6f}",
        ".zantrove-retired-urn:uuid:6f1d2a7e-3b1c-4d2e-9f00-1a2b3c4d5e6f",
    };
    // Near misses: no UUID, nothing after the prefix, one digit short, a suffix added, underscores
    // for hyphens, a capital in the prefix, and names of other kinds.
    std::vector<std::string> kept = {
        ".zantrove-retired-not-a-uuid",
        ".zantrove-retired-",
        ".zantrove-retired-6f1d2a7e-3b1c-4d2e-9f00-1a2b3c4d5e6",
        ".zantrove-retired-6f1d2a7e-3b1c-4d2e-9f00-1a2b3c4d5e6f.exe",
        ".zantrove-retired-6f1d2a7e_3b1c_4d2e_9f00_1a2b3c4d5e6f",
        ".Zantrove-retired-6f1d2a7e-3b1c-4d2e-9f00-1a2b3c4d5e6f",
        "zantrove",
        ".zantrove-update-abc123",
    };
    for (const auto& name : swept)
        write_file(dir / name, "old");
    for (const auto& name : kept)
        write_file(dir / name, "keep");
    // Both names match the pattern, but a folder and a symbolic link are no regular files and must
    // stay.
    std::string folder_name = ".zantrove-retired-11111111-2222-4333-8444-555555555555";
    std::string link_name = ".zantrove-retired-11111111-2222-4333-8444-666666666666";
    fs::create_directories(dir / folder_name / "inside");
    fs::create_symlink(dir / "zantrove", dir / link_name);
    kept.push_back(folder_name);
    kept.push_back(link_name);

    sweep_retired_images(dir.path());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
    // The link's target was not touched through the link either.
    EXPECT_EQ(read_file(dir / "zantrove"), "keep");

    sweep_retired_images(dir / "no such folder");  // nothing to list is no failure
}

TEST(RemoveCliBinary, RemovesOnlyTheToolItself) {
    TempDir dir;
    // The name must match to the letter: another case, a suffix or even a trailing blank is
    // refused, and the file stays.
    for (const char* name : {"zantrove.exe", "Zantrove", "zantrove2", "zantrove "}) {
        write_file(dir / name, "x");
        EXPECT_EQ(failure_of([&] { remove_cli_binary(dir / name); }),
                  "Refusing to remove unexpected executable " + (dir / name).string() + ".");
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    }
    // A missing tool is no failure; the result tells that nothing was removed.
    EXPECT_FALSE(remove_cli_binary(dir / "zantrove"));

    // Cut at its NUL byte, this path would name the victim.
    write_file(dir / "victim", "keep");
    // The last component is the expected name, so the name check alone would let this path
    // through.
    const fs::path cut = dir / std::string("victim\0", 7) / "zantrove";
    // The message shows the NUL as U+FFFD, so the text is not cut there.
    EXPECT_EQ(failure_of([&] { remove_cli_binary(cut); }), "Could not remove CLI binary " +
                                                               (dir / "victim\xEF\xBF\xBD/zantrove").string() +
                                                               ".: path contains a NUL byte");
    EXPECT_EQ(read_file(dir / "victim"), "keep");

    // A directory with the right name is not deleted, let alone with its contents.
    fs::create_directories(dir / "bin/zantrove/inside");
    EXPECT_EQ(failure_of([&] { remove_cli_binary(dir / "bin/zantrove"); }),
              "Could not remove CLI binary " + (dir / "bin/zantrove").string() + ".: Is a directory (os error 21)");

    // A running tool goes at once; the process keeps its image.
    write_shell_script(dir / "zantrove", "exec sleep 30\n");
    Child running = spawn_process(SpawnOptions{dir / "zantrove", {}});
    EXPECT_TRUE(remove_cli_binary(dir / "zantrove"));
    EXPECT_FALSE(fs::exists(dir / "zantrove"));
    EXPECT_FALSE(running.try_wait());
}

}  // namespace
}  // namespace zantrove
