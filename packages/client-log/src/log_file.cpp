/*
 * Appends lines to a log file and keeps two older generations beside it. Outside the panic path,
 * append takes the mutex, then the lock file, and only then checks the size, rotates and writes,
 * so that writers sharing the file cannot rotate it twice for the same overflow. Its open and
 * write errors are swallowed, while open_append_rotated passes them on.
 */
#include "packages/client-log/src/log_file.hpp"

#include <system_error>

#include "packages/client-log/src/panic.hpp"
#include "packages/platform/src/file_io.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {

LogWriter::LogWriter(std::filesystem::path path, FileLock lock_file)
    : path_(std::move(path)), lock_file_(std::move(lock_file)) {}

std::unique_ptr<LogWriter> LogWriter::open(const std::filesystem::path& path) {
    try {
        const auto parent = path.parent_path();
        if (parent.empty()) return nullptr;
        ensure_private_dir(parent);
        auto lock_path = path;
        lock_path.replace_extension("lock");
        return std::unique_ptr<LogWriter>(new LogWriter(path, FileLock::open(lock_path)));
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
    try {
        if (panicking) {
            (void)lock_file_.try_lock();
        } else {
            lock_file_.lock();
        }
    } catch (...) {
        if (!panicking) return;
    }

    const auto size = file_size_no_follow(path_);
    // The file may reach exactly the limit: 1,048,500 bytes plus a line of 76 stay, a line of 77
    // rotates first. An empty file is not rotated, so a line longer than the limit still gets
    // written.
    if (size && *size != 0 && *size + line.size() > kLogFileLimit) rotate_log_file(path_);
    try {
        const UniqueFd file = open_append_no_follow(path_);
        write_all(file.get(), line);
    } catch (...) {
    }
    lock_file_.unlock();
}

void rotate_log_file(const std::filesystem::path& path) {
    std::error_code ignored;
    // Generation 1 must move first, or the second rename would overwrite it. The old generation 2
    // is replaced.
    std::filesystem::rename(rotated_log_path(path, 1), rotated_log_path(path, 2), ignored);
    std::filesystem::rename(path, rotated_log_path(path, 1), ignored);
}

std::filesystem::path rotated_log_path(const std::filesystem::path& path, unsigned generation) {
    // stem() drops only the last extension: "daemon.stderr.log" with generation 1 gives
    // "daemon.stderr.1.log".
    const std::string stem = path.stem().string();
    std::string extension = path.extension().string();
    std::string name = stem + "." + std::to_string(generation);
    if (!extension.empty()) name += extension;  // extension() keeps its dot
    return path.parent_path() / name;
}

UniqueFd open_append_rotated(const std::filesystem::path& path) {
    const auto size = file_size_no_follow(path);
    if (size && *size >= kLogFileLimit) rotate_log_file(path);
    return open_append_no_follow(path);
}

}  // namespace zantrove
