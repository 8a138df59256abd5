#include "packages/client-log/src/report.hpp"

#include <system_error>
#include <thread>

#include "packages/client-log/src/panic.hpp"
#include "packages/platform/src/file_io.hpp"
#include "packages/platform/src/file_lock.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/thread_name.hpp"

namespace zantrove {
namespace {

thread_local bool t_upload_thread = false;

struct SavedReport {
    std::filesystem::path path;
    FileLock file;  // open and locked until the upload thread deleted the file
};

std::optional<SavedReport> save_report(const std::filesystem::path& dir, const std::string& id,
                                       const std::string& body) {
    if (body.size() > kReportFileLimit) return std::nullopt;
    const auto temporary = dir / (id + ".tmp");
    const auto final_path = dir / (id + ".jsonl");
    try {
        ensure_private_dir(dir);  // 0700 like the log folder around it
        FileLock file(create_new_file(temporary));
        bool saved = false;
        try {
            file.lock();
            std::error_code error;
            if (write_all(file.fd(), body) == 0) {
                std::filesystem::rename(temporary, final_path, error);
                saved = !error;
            }
        } catch (...) {
        }
        if (saved) return SavedReport{final_path, std::move(file)};
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
    } catch (...) {
    }
    return std::nullopt;
}

void become_upload_thread() {
    t_upload_thread = true;
    name_current_thread(kReportThreadName);
}

// Counts one more upload in flight; false (nothing counted) once the process is ending.
bool begin_upload(ReportQueue::InFlight& in_flight) {
    std::lock_guard lock(in_flight.mutex);
    if (in_flight.closed) return false;
    ++in_flight.count;
    return true;
}

void finish_upload(ReportQueue::InFlight& in_flight) {
    {
        std::lock_guard lock(in_flight.mutex);
        --in_flight.count;
    }
    in_flight.changed.notify_all();
}

void send(const ReportSender& sender, const std::string& url, const std::string& body) {
    if (!sender) return;
    try {
        sender(url, body);
    } catch (...) {
    }
}

void upload_saved(const std::string& url, const std::string& body, std::optional<SavedReport>& saved,
                  const std::shared_ptr<ReportQueue::InFlight>& in_flight, const ReportSender& sender) {
    become_upload_thread();
    send(sender, url, body);
    // Deleted before its handle closes, so that no starting process can take the lock and send it again.
    bool may_delete = true;
    {
        std::lock_guard lock(in_flight->mutex);
        may_delete = !in_flight->abandoned;
    }
    if (saved && may_delete) {
        std::error_code ignored;
        std::filesystem::remove(saved->path, ignored);
    }
    saved.reset();
    finish_upload(*in_flight);
}

// One pending report: skipped (left as it is) when it cannot be opened as a regular file, is larger than any
// report we save, or is locked by its owner. False once the process is ending: the rest waits for the next start.
bool send_pending_file(const std::filesystem::path& path, const std::string& url, const ReportSender& sender,
                       ReportQueue::InFlight& in_flight) {
    auto opened = open_regular_file(path);
    if (!opened || opened->size > kReportFileLimit) return true;
    FileLock file(std::move(opened->file));
    try {
        if (!file.try_lock()) return true;  // its owner still has it
    } catch (...) {
        // Locking failed for another reason: go on without the lock.
    }
    const auto content = read_to_end(file.fd(), kReportFileLimit);
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return true;  // removed meanwhile
    if (!begin_upload(in_flight)) return false;
    if (std::filesystem::remove(path, error) && path.extension() == ".jsonl" && content && !content->empty()) {
        send(sender, url, *content);
    }
    finish_upload(in_flight);
    return true;
}

void send_pending(const std::vector<std::filesystem::path>& files, const std::string& url, const ReportSender& sender,
                  const std::shared_ptr<ReportQueue::InFlight>& in_flight) {
    become_upload_thread();
    for (const auto& path : files) {
        if (!send_pending_file(path, url, sender, *in_flight)) return;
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

    // Once the process is ending the saved report (if any) waits for the next start; its lock goes with the handle.
    if (!begin_upload(*in_flight_)) return;
    auto shared_saved = std::make_shared<std::optional<SavedReport>>(std::move(saved));
    try {
        std::thread([url = url_, body = std::move(*body), shared_saved, in_flight = in_flight_, sender = sender_] {
            upload_saved(url, body, *shared_saved, in_flight, sender);
        }).detach();
    } catch (...) {
        // The saved report (if any) stays for the next start.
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
        std::thread(send_pending, std::move(files), url_, sender_, in_flight_).detach();
    } catch (...) {
    }
}

void ReportQueue::wait_for_uploads(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(in_flight_->mutex);
    in_flight_->changed.wait_until(lock, deadline, [&] { return in_flight_->count == 0; });
}

void ReportQueue::close(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(in_flight_->mutex);
    in_flight_->closed = true;
    in_flight_->changed.wait_until(lock, deadline, [&] { return in_flight_->count == 0; });
    in_flight_->abandoned = true;
}

bool ReportQueue::try_snapshot_for_signal(const std::deque<std::string>*& history, std::size_t& reported) {
    if (!mutex_.try_lock()) return false;
    history = &history_;
    reported = fingerprints_.size();
    // The lock stays taken: the process is about to end and nobody may change the history meanwhile.
    return true;
}

}  // namespace zantrove
