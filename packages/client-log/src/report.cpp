#include "packages/client-log/src/report.hpp"

#include <cerrno>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/client-log/src/panic.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {
namespace {

thread_local bool t_upload_thread = false;

struct SavedReport {
    std::filesystem::path path;
    UniqueFd file;  // open and locked until the upload thread deleted the file
};

std::optional<SavedReport> save_report(const std::filesystem::path& dir, const std::string& id,
                                       const std::string& body) {
    try {
        ensure_private_dir(dir);  // 0700 like the log folder around it
    } catch (...) {
        return std::nullopt;
    }
    const auto temporary = dir / (id + ".tmp");
    UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) return std::nullopt;
    int locked;
    do {
        locked = ::flock(file.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    const auto final_path = dir / (id + ".jsonl");
    if (locked != 0 || write_all(file.get(), body) != 0 || ::rename(temporary.c_str(), final_path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return std::nullopt;
    }
    return SavedReport{final_path, std::move(file)};
}

void name_this_thread() {
    ::pthread_setname_np(::pthread_self(), kReportThreadName);
}

void finish_upload(ReportQueue::InFlight& in_flight) {
    {
        std::lock_guard lock(in_flight.mutex);
        --in_flight.count;
    }
    in_flight.changed.notify_all();
}

std::optional<std::string> read_all(int fd) {
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

void send_pending(std::vector<std::filesystem::path> files, std::string url, ReportSender sender) {
    t_upload_thread = true;
    name_this_thread();
    for (const auto& path : files) {
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;  // its owner still has it
        const auto content = read_all(file.get());
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) continue;  // removed meanwhile
        if (::unlink(path.c_str()) != 0) continue;
        if (path.extension() == ".jsonl" && content && !content->empty() && sender) {
            try {
                sender(url, *content);
            } catch (...) {
            }
        }
    }
}

}  // namespace

bool is_upload_thread() {
    return t_upload_thread;
}

ReportQueue::ReportQueue(const std::string& endpoint, const std::string& app_name,
                         const std::optional<std::filesystem::path>& log_folder, std::string session,
                         ReportSender sender)
    : url_(endpoint + "?product=" + app_name),
      session_(std::move(session)),
      sender_(std::move(sender)),
      in_flight_(std::make_shared<InFlight>()) {
    if (log_folder) reports_dir_ = *log_folder / "reports";
}

void ReportQueue::add(const FormattedRecord& record) {
    std::optional<std::string> body;
    std::size_t number = 0;
    {
        // On the panic path the queue's lock is only tried: without it the record is neither reported nor kept.
        std::unique_lock lock(mutex_, std::defer_lock);
        if (on_panic_path()) {
            if (!lock.try_lock()) return;
        } else {
            lock.lock();
        }
        if (record.fingerprint && !t_upload_thread && fingerprints_.size() < kReportsPerProcess &&
            !fingerprints_.contains(*record.fingerprint)) {
            fingerprints_.insert(*record.fingerprint);
            number = fingerprints_.size();
            std::size_t total = record.line.size();
            std::size_t first = history_.size();
            // Newest history lines first, as many as fit beside the record's own line.
            while (first > 0 && total + history_[first - 1].size() <= kReportBodyLimit) {
                total += history_[first - 1].size();
                --first;
            }
            body.emplace();
            body->reserve(total);
            for (std::size_t i = first; i < history_.size(); ++i)
                body->append(history_[i]);
            body->append(record.line);
        }
        history_.push_back(record.line);
        if (history_.size() > kReportHistoryLines) history_.pop_front();
    }
    if (!body) return;

    const std::string id = session_ + "-" + std::to_string(number);
    std::optional<SavedReport> saved;
    if (reports_dir_) saved = save_report(*reports_dir_, id, *body);

    {
        std::lock_guard lock(in_flight_->mutex);
        ++in_flight_->count;
    }
    auto shared_saved = std::make_shared<std::optional<SavedReport>>(std::move(saved));
    try {
        std::thread([url = url_, body = std::move(*body), shared_saved, in_flight = in_flight_, sender = sender_] {
            t_upload_thread = true;
            name_this_thread();
            if (sender) {
                try {
                    sender(url, body);
                } catch (...) {
                }
            }
            if (*shared_saved) {
                ::unlink((*shared_saved)->path.c_str());
                (*shared_saved)->file.reset();
            }
            finish_upload(*in_flight);
        }).detach();
    } catch (...) {
        // The saved report (if any) stays for the next start; its lock goes with the handle.
        shared_saved->reset();
        finish_upload(*in_flight_);
    }
}

void ReportQueue::upload_pending_reports() {
    if (!reports_dir_) return;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator listing(*reports_dir_, error);
    if (error) return;
    for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const auto extension = it->path().extension();
        if (extension == ".jsonl" || extension == ".tmp") files.push_back(it->path());
    }
    if (files.empty()) return;
    try {
        std::thread(send_pending, std::move(files), url_, sender_).detach();
    } catch (...) {
    }
}

void ReportQueue::wait_for_uploads(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(in_flight_->mutex);
    in_flight_->changed.wait_until(lock, deadline, [&] { return in_flight_->count == 0; });
}

bool ReportQueue::try_snapshot_for_signal(const std::deque<std::string>*& history, std::size_t& reported) {
    if (!mutex_.try_lock()) return false;
    history = &history_;
    reported = fingerprints_.size();
    // The lock stays taken: the process is about to end and nobody may change the history meanwhile.
    return true;
}

}  // namespace zantrove
