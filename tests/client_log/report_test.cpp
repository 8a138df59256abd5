#include "packages/client-log/src/report.hpp"

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Records what would have been sent; can hold uploads back until released.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> sent;
    bool hold = false;
    std::function<void()> during_send;

    ReportSender sender() {
        return [this](const std::string& url, const std::string& body) {
            if (during_send) during_send();
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !hold; });
            sent.emplace_back(url, body);
            changed.notify_all();
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

FormattedRecord line(const std::string& text, std::optional<std::string> fingerprint = std::nullopt) {
    return FormattedRecord{text + "\n", std::move(fingerprint)};
}

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

TEST(ReportQueue, InfoRecordsOnlyEnterTheHistory) {
    TempDir dir;
    Recorder recorder;
    ReportQueue queue("https://reports.example/v1/reports", "zantrove", dir.path(), kSession, recorder.sender());
    queue.add(line("info"));
    queue.wait_for_uploads();
    EXPECT_TRUE(recorder.snapshot().empty());
    EXPECT_FALSE(fs::exists(dir / "reports"));

    queue.add(line("boom", "app\nboom\n\n"));
    queue.wait_for_uploads();
    const auto sent = recorder.snapshot();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "https://reports.example/v1/reports?product=zantrove");
    EXPECT_EQ(sent[0].second, "info\nboom\n");
}

TEST(ReportQueue, EachFingerprintOnceAndAtMostTenPerProcess) {
    Recorder recorder;
    ReportQueue queue("https://r/v1/reports", "zantrove", std::nullopt, kSession, recorder.sender());
    queue.add(line("a", "fa"));
    queue.add(line("a again", "fa"));
    for (int i = 0; i < 12; ++i)
        queue.add(line("c" + std::to_string(i), "f" + std::to_string(i)));
    queue.wait_for_uploads();
    EXPECT_EQ(recorder.snapshot().size(), 10u);  // fa and f0..f8
}

TEST(ReportQueue, BodyKeepsTheNewestLinesWithinTheLimit) {
    Recorder recorder;
    ReportQueue queue("https://r/v1/reports", "zantrove", std::nullopt, kSession, recorder.sender());
    for (int i = 0; i < 50; ++i) {
        std::string text = std::to_string(i) + ":";
        text.resize(1499, 'h');
        queue.add(line(text));
    }
    queue.add(line(std::string(499, 'c'), "critical"));
    queue.add(line(std::string(69'999, 'x'), "huge"));
    queue.wait_for_uploads();
    const auto sent = recorder.snapshot();
    ASSERT_EQ(sent.size(), 2u);
    const auto& first = sent[0].second == std::string(69'999, 'x') + "\n" ? sent[1].second : sent[0].second;
    const auto& second = sent[0].second == std::string(69'999, 'x') + "\n" ? sent[0].second : sent[1].second;
    EXPECT_EQ(first.size(), 59'000u);
    EXPECT_TRUE(first.starts_with("11:")) << first.substr(0, 10);  // the newest 39 of 50
    EXPECT_TRUE(first.ends_with(std::string(499, 'c') + "\n"));
    EXPECT_EQ(second, std::string(69'999, 'x') + "\n");
}

TEST(ReportQueue, SavedWhileUploadingAndDeletedAfterwards) {
    TempDir dir;
    Recorder recorder;
    recorder.hold = true;
    ReportQueue queue("https://r/v1/reports", "zantrove", dir.path(), kSession, recorder.sender());
    queue.add(line("start"));
    queue.add(line("boom", "f"));
    const auto saved = dir / "reports" / (std::string(kSession) + "-1.jsonl");
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_EQ(read_file(saved), "start\nboom\n");
    {
        // locked by its owner: others only try
        const int fd = ::open(saved.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
    recorder.release();
    queue.wait_for_uploads();
    EXPECT_FALSE(fs::exists(saved));
}

TEST(ReportQueue, AFailedUploadStillDeletesTheSavedReport) {
    TempDir dir;
    ReportQueue queue("https://r/v1/reports", "zantrove", dir.path(), kSession,
                      [](const std::string&, const std::string&) { throw std::runtime_error("unreachable"); });
    queue.add(line("boom", "f"));
    queue.wait_for_uploads();
    EXPECT_TRUE(fs::is_empty(dir / "reports"));
}

TEST(ReportQueue, RecordsOnUploadThreadsNeverBecomeReports) {
    Recorder recorder;
    ReportQueue* queue_ptr = nullptr;
    std::atomic<bool> nested{false};
    recorder.during_send = [&] {
        if (!nested.exchange(true)) queue_ptr->add(line("on upload thread", "nested"));
    };
    ReportQueue queue("https://r/v1/reports", "zantrove", std::nullopt, kSession, recorder.sender());
    queue_ptr = &queue;
    queue.add(line("first", "f1"));
    queue.wait_for_uploads();
    queue.add(line("second", "f2"));
    queue.wait_for_uploads();
    const auto sent = recorder.snapshot();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].second, "first\non upload thread\nsecond\n");
}

TEST(ReportQueue, WaitForUploadsIsBounded) {
    Recorder recorder;
    recorder.hold = true;
    ReportQueue queue("https://r/v1/reports", "zantrove", std::nullopt, kSession, recorder.sender());
    auto start = std::chrono::steady_clock::now();
    queue.wait_for_uploads(std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));  // nothing in flight

    queue.add(line("boom", "f"));
    start = std::chrono::steady_clock::now();
    queue.wait_for_uploads(std::chrono::milliseconds(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));  // hangs: gives up

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        recorder.release();
    });
    start = std::chrono::steady_clock::now();
    queue.wait_for_uploads(std::chrono::seconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // returns when it ends
    releaser.join();
}

TEST(ReportQueue, PendingReportsAreSentOnceAndLockedOnesLeft) {
    TempDir dir;
    const auto reports = dir / "reports";
    fs::create_directories(reports);
    write_file(reports / "a.jsonl", "pending\n");
    write_file(reports / "e.jsonl", "");
    write_file(reports / "b.tmp", "half");
    write_file(reports / "c.jsonl", "still uploading\n");
    write_file(reports / "d.txt", "other");
    write_file(reports / "f.JSONL", "upper");
    const int holder = ::open((reports / "c.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    Recorder recorder;
    ReportQueue queue("https://r/v1/reports", "zantrove", dir.path(), kSession, recorder.sender());
    queue.upload_pending_reports();
    for (int i = 0; i < 500 && (fs::exists(reports / "a.jsonl") || fs::exists(reports / "b.tmp") ||
                                fs::exists(reports / "e.jsonl") || recorder.snapshot().empty());
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto sent = recorder.snapshot();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, "pending\n");
    EXPECT_FALSE(fs::exists(reports / "a.jsonl"));
    EXPECT_FALSE(fs::exists(reports / "e.jsonl"));
    EXPECT_FALSE(fs::exists(reports / "b.tmp"));
    EXPECT_TRUE(fs::exists(reports / "c.jsonl"));
    EXPECT_TRUE(fs::exists(reports / "d.txt"));
    EXPECT_TRUE(fs::exists(reports / "f.JSONL"));
    ::close(holder);
}

TEST(ReportQueue, PendingEntriesThatAreNoSavedReportsAreLeftAlone) {
    // A FIFO must not stall the pending upload, a link must not send what it points at, and a file larger than any
    // saved report is not read; each stays where it is, and the real report beside them is still sent.
    TempDir dir;
    const auto reports = dir / "reports";
    fs::create_directories(reports);
    ASSERT_EQ(::mkfifo((reports / "fifo.jsonl").c_str(), 0600), 0);
    write_file(dir / "outside.txt", "not a report\n");
    fs::create_symlink(dir / "outside.txt", reports / "link.jsonl");
    write_file(reports / "big.jsonl", std::string(kReportFileLimit + 1, 'g'));
    write_file(reports / "ok.jsonl", "pending\n");

    Recorder recorder;
    ReportQueue queue("https://r/v1/reports", "zantrove", dir.path(), kSession, recorder.sender());
    queue.upload_pending_reports();
    for (int i = 0; i < 500 && (fs::exists(reports / "ok.jsonl") || recorder.snapshot().empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto sent = recorder.snapshot();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, "pending\n");
    EXPECT_TRUE(fs::is_fifo(reports / "fifo.jsonl"));
    EXPECT_TRUE(fs::is_symlink(reports / "link.jsonl"));
    EXPECT_EQ(read_file(dir / "outside.txt"), "not a report\n");
    EXPECT_EQ(fs::file_size(reports / "big.jsonl"), kReportFileLimit + 1);
}

TEST(ReportQueue, AReportTooLargeToSaveIsStillUploaded) {
    TempDir dir;
    Recorder recorder;
    ReportQueue queue("https://r/v1/reports", "zantrove", dir.path(), kSession, recorder.sender());
    queue.add(line(std::string(kReportFileLimit, 'x'), "f"));
    queue.wait_for_uploads();
    ASSERT_EQ(recorder.snapshot().size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "reports" / (std::string(kSession) + "-1.jsonl")));
}

TEST(ReportQueue, ClosedAtTheEndOfTheProcess) {
    TempDir dir;
    Recorder recorder;
    recorder.hold = true;
    ReportQueue queue("https://r/v1/reports", "zantrove", dir.path(), kSession, recorder.sender());
    const auto saved = [&](int n) {
        return dir / "reports" / (std::string(kSession) + "-" + std::to_string(n) + ".jsonl");
    };
    queue.add(line("first", "f1"));
    queue.close(std::chrono::milliseconds(100));  // the first upload hangs: the end of the process gives up on it

    // After the close: no upload starts, the report waits saved for the next start.
    queue.add(line("second", "f2"));
    EXPECT_TRUE(fs::exists(saved(2)));
    // The abandoned upload ends later and leaves its file alone.
    recorder.release();
    queue.wait_for_uploads(std::chrono::seconds(20));
    const auto sent = recorder.snapshot();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, "first\n");
    EXPECT_TRUE(fs::exists(saved(1)));
    EXPECT_TRUE(fs::exists(saved(2)));
}

}  // namespace
}  // namespace zantrove
