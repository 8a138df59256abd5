/*
 * Implements the file operations with POSIX calls. Its centre is atomic_write::replace, which
 * creates the parent folders, sweeps stale leftovers, fills and flushes a temporary sibling, asks
 * the optional condition, renames the sibling over the target and finally flushes the folder. The
 * sibling shares the target's folder because rename cannot cross file systems. create_dir_chain
 * and write_all hand error numbers back, so that the caller can add its own message.
 */
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/atomic_write.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/os_path.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// The system's error becomes the cause inside the thrown Error, so a catcher gets both the
// readable message and the original reason.
[[noreturn]] void fail_with_errno(std::string message, int error_number) {
    throw Error(std::move(message), std::make_exception_ptr(IoError::from_errno(error_number)));
}

// mkdir -p with private folders: returns 0 or the errno of the first failure.
int create_dir_chain(const fs::path& path) {
    std::string text = path.string();
    // Untrimmed, the parent of "a/b/" would be "a/b", the same folder again, and the recursion
    // would waste a step. A lone "/" is kept.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty()) return ENOENT;
    // The deepest folder is tried first and parents only on ENOENT. For "/x/y/z" with just "/x"
    // present, z fails, the recursion creates "/x/y", and z is then tried again.
    if (::mkdir(text.c_str(), kPrivateDirMode) == 0) return 0;
    int error = errno;
    if (error == EEXIST) {
        struct stat info {};
        // stat follows links, so a link to a folder is good enough here; a plain file or a
        // dangling link gives ENOTDIR.
        if (::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
        return ENOTDIR;
    }
    if (error != ENOENT) return error;
    fs::path parent = fs::path(text).parent_path();
    // Ends the recursion: a bare relative name has an empty parent, and "/" is its own parent.
    if (parent.empty() || parent == fs::path(text)) return error;
    if (int parent_error = create_dir_chain(parent)) return parent_error;
    if (::mkdir(text.c_str(), kPrivateDirMode) == 0) return 0;
    error = errno;
    // Another process may have created the folder since the first attempt, which is as good as
    // having created it here.
    if (error == EEXIST) {
        struct stat info {};
        if (::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
        return ENOTDIR;
    }
    return error;
}

void sync_dir(const fs::path& dir) {
    // Makes the rename itself durable. The content is already in place when this runs, so a folder that cannot be
    // flushed (some file systems refuse it) does not turn the write into a failure.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void ensure_private_dir(const fs::path& path) {
    struct stat info {};
    // lstat looks at the link itself, which stat would hide by following it. Any lstat failure
    // leads to the creation attempt, whose error is the one reported.
    if (::lstat(os_path(path), &info) != 0) {
        if (int error = create_dir_chain(path)) {
            fail_with_errno("Failed to create private zantrove directory " + path.string() + ".", error);
        }
        return;
    }
    if (S_ISLNK(info.st_mode)) {
        throw Error("Refusing to use " + path.string() + " because the private zantrove directory is a symbolic link.");
    }
    if (!S_ISDIR(info.st_mode)) {
        throw Error("Cannot use " + path.string() +
                    " as the private zantrove directory because it is not a directory.");
    }
}

void ensure_user_private_dir(const fs::path& path) {
    const char* name = os_path(path);
    // A folder that already exists is accepted for now; the checks below decide whether it may be
    // used.
    if (::mkdir(name, kPrivateDirMode) != 0 && errno != EEXIST) {
        fail_with_errno("Failed to create private zantrove directory " + path.string() + ".", errno);
    }
    // Opened without following a link, then checked and narrowed through that open folder: nobody can swap it
    // between the check and the change.
    UniqueFd folder(::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        // Saved at once, because the lstat below may overwrite errno.
        const int error = errno;
        struct stat info {};
        // Systems differ in which of the two errors a link gives under O_NOFOLLOW with
        // O_DIRECTORY, so lstat finds out which message fits.
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(name, &info) == 0) {
            if (S_ISLNK(info.st_mode)) {
                throw Error("Refusing to use " + path.string() +
                            " because the private zantrove directory is a symbolic link.");
            }
            throw Error("Cannot use " + path.string() +
                        " as the private zantrove directory because it is not a directory.");
        }
        fail_with_errno("Failed to open private zantrove directory " + path.string() + ".", error);
    }
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
        fail_with_errno("Failed to open private zantrove directory " + path.string() + ".", errno);
    }
    // Comes before the mode change, so that a privileged process does not alter another user's
    // folder.
    if (info.st_uid != ::geteuid()) {
        throw Error("Refusing to use " + path.string() +
                    " because the private zantrove directory belongs to another user.");
    }
    // Mode 0755 leaves 055 under the mask and is narrowed to 0700; a folder that is already 0700
    // leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && ::fchmod(folder.get(), kPrivateDirMode) != 0) {
        fail_with_errno("Failed to make " + path.string() + " private.", errno);
    }
}

UniqueFd open_lock_file(const fs::path& path) {
    // A flock lasts while any copy of its descriptor is open. O_CLOEXEC keeps a program started by
    // exec from inheriting one and prolonging the lock.
    int fd;
    do
        fd = ::open(os_path(path), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail_with_errno("Failed to open zantrove lock " + path.string() + ".", errno);
    return UniqueFd(fd);
}

bool atomic_write::replace(const fs::path& path, std::string_view bytes, const std::function<bool()>& still_current) {
    const char* target = os_path(path);
    fs::path parent = path.parent_path();
    // A bare "name" has no parent and "dir/" has no file name; both are refused before anything is
    // created.
    if (parent.empty() || !path.has_filename()) {
        throw Error("Cannot securely write " + path.string() + " because it has no parent directory.");
    }
    if (int error = create_dir_chain(parent)) {
        fail_with_errno("Failed to create directory " + parent.string() + ".", error);
    }
    sweep_stale_files(parent, atomic_write::is_temporary_name);

    // A file being replaced keeps its access mode; anything else (nothing there, a link) becomes a private file.
    mode_t mode = kPrivateFileMode;
    struct stat old_info {};
    // The mask drops the file type bits: 0100644 becomes 0644. A link is not a regular file under
    // lstat, so its target's mode is not taken over.
    if (::lstat(target, &old_info) == 0 && S_ISREG(old_info.st_mode)) mode = old_info.st_mode & 07777;

    fs::path temporary = parent / atomic_write::temporary_name();
    // O_EXCL fails if the name exists, even as a link. The file starts out private and gets a
    // wider mode only through fchmod, which, unlike the mode given to open, is not reduced by the
    // umask.
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode));
    if (!file) fail_with_errno("Failed to create temporary file " + temporary.string() + ".", errno);

    // Cleans up before throwing. The error number is passed by value because closing and unlinking
    // can change errno.
    auto fail = [&](std::string message, int error) {
        file.reset();
        ::unlink(temporary.c_str());
        fail_with_errno(std::move(message), error);
    };

    if (mode != kPrivateFileMode && ::fchmod(file.get(), mode) != 0) {
        fail("Failed to create temporary file " + temporary.string() + ".", errno);
    }
    if (int error = write_all(file.get(), bytes)) {
        fail("Failed to write temporary file " + temporary.string() + ".", error);
    }
    // The bytes must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file with missing content.
    if (::fsync(file.get()) != 0) fail("Failed to flush temporary file " + temporary.string() + ".", errno);
    atomic_write::before_rename(temporary);
    // Asked as late as possible to keep the gap between the answer and the rename short. An empty
    // function means no condition.
    if (still_current && !still_current()) {
        file.reset();
        ::unlink(temporary.c_str());
        return false;
    }
    // rename replaces a link itself rather than what it points to, which is why the setup writers
    // call resolve_links first.
    if (::rename(temporary.c_str(), target) != 0) {
        fail("Failed to atomically replace " + path.string() + " with the completed setup file.", errno);
    }
    file.reset();
    sync_dir(parent);
    return true;
}

fs::path atomic_write::resolve_links(const fs::path& path) {
    fs::path target = path;
    // With a null buffer realpath allocates the result, which has to be released with free. On
    // failure the path stays as given.
    if (char* resolved = ::realpath(os_path(path), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    return target;
}

void make_executable(const UniqueFd& file) {
    if (::fchmod(file.get(), 0755) != 0) throw IoError::last();
}

void flush_file(const UniqueFd& file) {
    if (::fsync(file.get()) != 0) throw IoError::last();
}

bool remove_file(const fs::path& path) {
    if (::unlink(os_path(path)) == 0) return true;
    if (errno == ENOENT) return false;
    throw IoError::last();
}

std::optional<std::string> read_file_if_exists(const fs::path& path, std::size_t max_bytes) {
    const char* name = os_path(path);
    int raw;
    do
        // Not blocking: opening a FIFO for reading would otherwise wait for a writer.
        raw = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (raw < 0 && errno == EINTR);
    if (raw < 0) {
        // A dangling link also ends here, since opening it reports ENOENT.
        if (errno == ENOENT) return std::nullopt;
        throw IoError::last();
    }
    UniqueFd file(raw);
    struct stat info {};
    // The type and size are read from the open descriptor, so they describe the very file that is
    // read below, even if the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0) throw IoError::last();
    if (S_ISDIR(info.st_mode)) throw IoError::from_errno(EISDIR);
    if (!S_ISREG(info.st_mode)) {
        throw IoError("not a regular file", std::error_code(EINVAL, std::system_category()));
    }
    const auto too_large = [max_bytes] {
        return IoError("file is larger than " + std::to_string(max_bytes) + " bytes",
                       std::error_code(EFBIG, std::system_category()));
    };
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) throw too_large();
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw IoError::last();
        }
        if (count == 0) break;
        // The file may have grown since it was measured.
        if (static_cast<std::size_t>(count) > max_bytes - content.size()) throw too_large();
        // The check above keeps content.size() within max_bytes, so its subtraction cannot wrap.
        // With a limit of 10 and 8 bytes held, 3 more exceed the 2 left and throw.
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

void sweep_stale_files(const fs::path& folder, const std::function<bool(std::string_view)>& ours) {
    DIR* listing = ::opendir(os_path(folder));
    // A folder that cannot be listed is simply not swept; cleaning up must not make the write
    // fail.
    if (listing == nullptr) return;
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(listing)) {
        if (!ours(entry->d_name)) continue;
        struct stat info {};
        // The entry is looked up relative to the open folder and without following links, so a
        // link with a matching name is skipped.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // The cast is needed because system_clock may count in units coarser than nanoseconds.
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        // A younger file may belong to a writer still at work. A modification time in the future
        // gives a negative age and is kept too.
        if (now - modified > kStaleAfter) ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

int write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        // A write may take only part: of 10 bytes, 4 may go and 6 remain for the next round. A
        // result of 0 becomes EIO, because repeating it could loop forever.
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return written < 0 ? errno : EIO;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

}  // namespace zantrove
