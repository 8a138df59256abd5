/*
 * Opens and measures files through POSIX calls that do not follow a symbolic link in the path's
 * last component. The open functions share one helper for the common flags and retries, and differ
 * in how they report failure: those that write throw, while those that read or measure return
 * none.
 */
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/file_io.hpp"

namespace zantrove {

namespace {

constexpr mode_t kPrivateFileMode = 0600;

// A signal can interrupt the open, so EINTR tries again. O_CLOEXEC keeps the descriptor out of
// programs started later; `mode` matters just with O_CREAT.
int open_retrying(const std::filesystem::path& path, int flags, mode_t mode = 0) {
    int fd;
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

UniqueFd open_append_no_follow(const std::filesystem::path& path) {
    UniqueFd file(open_retrying(path, O_WRONLY | O_APPEND | O_CREAT, kPrivateFileMode));
    if (!file) throw IoError::last();
    return file;
}

UniqueFd create_new_file(const std::filesystem::path& path) {
    // O_EXCL makes the check and the creation one step, so two processes racing for a path cannot
    // both succeed.
    UniqueFd file(open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode));
    if (!file) throw IoError::last();
    return file;
}

std::optional<RegularFile> open_regular_file(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO returns at once; a regular file reads the same either way.
    UniqueFd file(open_retrying(path, O_RDONLY | O_NONBLOCK));
    if (!file) return std::nullopt;
    struct stat status {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return RegularFile{std::move(file), static_cast<std::uint64_t>(status.st_size)};
}

std::optional<std::string> read_to_end(int fd, std::size_t limit) {
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return content;
        // The content never exceeds `limit`, so the subtraction cannot wrap. With a limit of 20000
        // and 16384 bytes read, 3616 more fit; a read of 3617 gives none, not a cut-off text.
        if (static_cast<std::size_t>(got) > limit - content.size()) return std::nullopt;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::uint64_t> file_size_no_follow(const std::filesystem::path& path) {
    struct stat status {};
    // For a symbolic link the size is the length of its target's path.
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace zantrove
