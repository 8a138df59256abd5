#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "packages/client-log/src/record.hpp"

namespace zantrove {

// Sends one report: POST `url` with "content-type: text/plain" and the body, within 10 seconds overall; the
// outcome is ignored. Given by the logging set-up (it owns the HTTP client).
using ReportSender = std::function<void(const std::string& url, const std::string& body)>;

inline constexpr std::size_t kReportHistoryLines = 50;
inline constexpr std::size_t kReportBodyLimit = 60'000;
inline constexpr std::size_t kReportsPerProcess = 10;
inline constexpr auto kReportWaitLimit = std::chrono::seconds(3);
// How long the end of the process waits for uploads in flight.
inline constexpr auto kReportExitWaitLimit = std::chrono::seconds(2);
// The largest saved report: a larger body is uploaded from memory only, and a larger file in the reports folder
// is not one of ours and is left alone.
inline constexpr std::size_t kReportFileLimit = 1'048'576;
// Linux thread names have at most 15 characters.
inline constexpr const char* kReportThreadName = "client-log-rpt";

// Reports each distinct critical record of the process, with the lines logged just before it, to the report
// endpoint on a background thread. Each report is saved first (reports/{session}-{n}.jsonl, locked until its
// upload ended) so that the next process to start sends what a crash left behind.
class ReportQueue {
public:
    ReportQueue(const std::string& endpoint, const std::string& app_name,
                const std::optional<std::filesystem::path>& log_folder, std::string session, ReportSender sender);

    // Called for every record the process logs. Never waits for the network.
    void add(const FormattedRecord& record);

    // Starts sending the reports that earlier processes left in the reports folder. Returns at once.
    void upload_pending_reports();

    // Returns when no upload is in flight, or after `limit`.
    void wait_for_uploads(std::chrono::milliseconds limit = kReportWaitLimit);

    // For the end of the process: from now on no upload starts and no saved report is deleted by a thread that
    // outlives the wait; then waits for the uploads in flight, at most `limit`. Reports that did not get their turn
    // stay saved for the next start.
    void close(std::chrono::milliseconds limit = kReportExitWaitLimit);

    const std::string& url() const { return url_; }
    const std::optional<std::filesystem::path>& reports_dir() const { return reports_dir_; }

    // For the fatal-signal path only: the kept history and the number of reports made, without waiting for the
    // mutex; false when another thread holds it.
    bool try_snapshot_for_signal(const std::deque<std::string>*& history, std::size_t& reported);

    struct InFlight {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
        bool closed = false;     // the process is ending: no upload starts any more
        bool abandoned = false;  // the end of the process stopped waiting: leave every file as it is
    };

private:
    std::string url_;
    std::string session_;
    std::optional<std::filesystem::path> reports_dir_;
    ReportSender sender_;
    std::shared_ptr<InFlight> in_flight_;

    std::mutex mutex_;
    std::deque<std::string> history_;
    std::set<std::string> fingerprints_;
};

// Whether the calling thread is a report upload thread (records logged there never become reports).
bool is_upload_thread();

}  // namespace zantrove
