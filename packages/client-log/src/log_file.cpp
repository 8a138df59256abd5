#include "packages/client-log/src/log_file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/client-log/src/panic.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {
namespace {

int open_for_append(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

LogWriter::LogWriter(std::filesystem::path path, UniqueFd lock_file)
    : path_(std::move(path)), lock_file_(std::move(lock_file)) {}

std::unique_ptr<LogWriter> LogWriter::open(const std::filesystem::path& path) {
    try {
        const auto parent = path.parent_path();
        if (parent.empty()) return nullptr;
        ensure_private_dir(parent);
        auto lock_path = path;
        lock_path.replace_extension("lock");
        UniqueFd lock_file = open_lock_file(lock_path);
        if (!lock_file) return nullptr;
        return std::unique_ptr<LogWriter>(new LogWriter(path, std::move(lock_file)));
    } catch (...) {
        return nullptr;
    }
}

void LogWriter::append(std::string_view line) {
    // On the panic path the locks are only tried: the failing thread may hold them. The line is written all the
    // same (one append, so it still lands whole).
    const bool panicking = on_panic_path();
    std::unique_lock guard(mutex_, std::defer_lock);
    if (panicking) {
        (void)guard.try_lock();
    } else {
        guard.lock();
    }
    int locked;
    do {
        locked = ::flock(lock_file_.get(), panicking ? LOCK_EX | LOCK_NB : LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && !panicking) return;

    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0 && status.st_size != 0 &&
        static_cast<std::uint64_t>(status.st_size) + line.size() > kLogFileLimit) {
        rotate_log_file(path_);
    }
    const UniqueFd file(open_for_append(path_));
    if (file) write_all(file.get(), line);

    if (locked == 0) ::flock(lock_file_.get(), LOCK_UN);
}

void rotate_log_file(const std::filesystem::path& path) {
    ::rename(rotated_log_path(path, 1).c_str(), rotated_log_path(path, 2).c_str());
    ::rename(path.c_str(), rotated_log_path(path, 1).c_str());
}

std::filesystem::path rotated_log_path(const std::filesystem::path& path, unsigned generation) {
    const std::string stem = path.stem().string();
    std::string extension = path.extension().string();
    std::string name = stem + "." + std::to_string(generation);
    if (!extension.empty()) name += extension;  // extension() keeps its dot
    return path.parent_path() / name;
}

UniqueFd open_append_rotated(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= kLogFileLimit) {
        rotate_log_file(path);
    }
    UniqueFd file(open_for_append(path));
    if (!file) throw IoError::last();
    return file;
}

}  // namespace zantrove
