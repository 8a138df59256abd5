#include "packages/client-log/src/log_export.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <zip.h>

#include <gtest/gtest.h>

#include "packages/client-log/src/record.hpp"
#include "packages/client-log/src/zip_archive.hpp"
#include "packages/platform/src/fs.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::failure_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::vector<std::string> kExportList = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl",
                                              "daemon.stderr.log"};
constexpr std::string_view kStartLine = R"({"t":1,"msg":"Session started."})"
                                        "\n";

struct ArchiveEntry {
    std::string name;
    std::string content;
    zip_uint16_t method = 0;

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

void PrintTo(const ArchiveEntry& entry, std::ostream* out) {
    *out << entry.name << " (method " << entry.method << "): " << ::testing::PrintToString(entry.content);
}

// The entries of a zip file, in archive order, read back with libzip.
std::vector<ArchiveEntry> read_archive(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) throw std::runtime_error("not a zip archive: " + std::to_string(error));
    std::vector<ArchiveEntry> entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string content(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (stat.size > 0) zip_fread(file, content.data(), stat.size);
        zip_fclose(file);
        entries.push_back({stat.name, content, stat.comp_method});
    }
    zip_discard(archive);
    return entries;
}

class LogExport : public ::testing::Test {
protected:
    TempDir dir;
    fs::path logs = dir / "logs";
    fs::path destination = dir / "out" / "zantrove-logs.zip";

    LogExport() {
        fs::create_directories(logs);
        fs::create_directories(destination.parent_path());
    }

    void log_file(const std::string& name, const std::string& content) { write_file(logs / name, content); }

    std::vector<std::string> export_all() {
        return write_export(logs, kExportList, "desktop.jsonl", kStartLine, destination);
    }
};

TEST_F(LogExport, OneDeflatedEntryPerFileWithItsGenerationsOldestFirst) {
    const std::string start(kStartLine);
    // Written in another order than the export's, so that the folder's listing order cannot decide.
    log_file("daemon.stderr.log", "out 3\nout 4");
    log_file("daemon.stderr.1.log", "out 1\n\nout 2\n");
    log_file("mcp.jsonl", "");
    log_file("daemon.1.jsonl", "{\"d\":1}\n");
    log_file("desktop.jsonl", start + "{\"g\":0}\n\n");
    log_file("desktop.1.jsonl", "{\"g\":1}\n" + start);
    log_file("desktop.2.jsonl", start + "\n{\"g\":2}\n");

    EXPECT_EQ(export_all(),
              (std::vector<std::string>{"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "daemon.stderr.log"}));
    EXPECT_EQ(read_archive(destination),
              (std::vector<ArchiveEntry>{
                  {"desktop.jsonl", start + "{\"g\":2}\n{\"g\":1}\n{\"g\":0}\n", ZIP_CM_DEFLATE},
                  {"daemon.jsonl", "{\"d\":1}\n", ZIP_CM_DEFLATE},
                  {"mcp.jsonl", "", ZIP_CM_DEFLATE},
                  {"daemon.stderr.log", "out 1\nout 2\nout 3\nout 4\n", ZIP_CM_DEFLATE},
              }));
}

TEST_F(LogExport, TheOwnFileIsThereEvenWithoutItsFiles) {
    EXPECT_EQ(export_all(), std::vector<std::string>{"desktop.jsonl"});
    EXPECT_EQ(read_archive(destination),
              (std::vector<ArchiveEntry>{{"desktop.jsonl", std::string(kStartLine), ZIP_CM_DEFLATE}}));
}

TEST_F(LogExport, NoSecretOfAnyFileReachesTheArchive) {
    // The same lines in every file and generation, JSON records and raw daemon output alike.
    const std::string planted =
        "{\"msg\":\"call\",\"detail\":\"Authorization: Bearer abcdefgh12345678\"}\n"
        "{\"token\":\"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fwpMeJf36POk6y\"}\n"
        "key sk-live0123456789abcdef for ada@example.com in /home/ada/projects\n"
        "refresh_token=rt_SeCrEt_one&x=1 then GET https://api.example/cb?code=rt_SeCrEt_two\n";
    const std::vector<std::string> secrets = {
        "abcdefgh12345678", "eyJhbGciOiJIUzI1NiJ9", "sk-live0123456789abcdef", "ada@example.com", "/home/ada",
        "rt_SeCrEt_one",    "rt_SeCrEt_two"};
    for (const std::string& name : kExportList) {
        log_file(name, planted);
        log_file(rotated_log_path(name, 1).string(), planted);
        log_file(rotated_log_path(name, 2).string(), planted);
    }

    export_all();
    const std::vector<ArchiveEntry> entries = read_archive(destination);
    ASSERT_EQ(entries.size(), kExportList.size());
    for (const ArchiveEntry& entry : entries) {
        EXPECT_NE(entry.content.find("Bearer [redacted]"), std::string::npos) << entry.name;
        for (const std::string& secret : secrets)
            EXPECT_EQ(entry.content.find(secret), std::string::npos) << entry.name << " holds " << secret;
    }
}

TEST_F(LogExport, RecordsStayJsonWhenScrubbedAgain) {
    // Texts whose scrubbed form sits right before an escape in the record's encoding.
    const std::vector<std::string> texts = {
        R"(Login failed: password="hunter2")",
        R"(token: "abc" then more)",
        R"(GET "https://api.example.com/v1/x?page=2" failed)",
        R"(back at ?code=xyz" here)",
        "token=abc\nthe next line stays",
    };
    std::string logged;
    for (const std::string& text : texts) {
        logged += format_record(kInfo, "app", text, "main", FieldMap{{"detail", text}}, "0.14.0", "s").line;
    }
    // A line another writer left unscrubbed, its secret before an escaped quotation mark.
    const std::string foreign = R"({"detail":"password=\"hunter2\" and more"})";
    log_file("cli.jsonl", logged + foreign + "\n");

    const fs::path plain = dir / "out" / "cli.jsonl";
    write_export(logs, {"cli.jsonl"}, "desktop.jsonl", kStartLine, plain);
    const std::string exported = read_file(plain);
    // Scrubbing what was scrubbed when it was logged changes nothing.
    EXPECT_EQ(exported.substr(0, logged.size()), logged);
    const auto last = nlohmann::json::parse(exported.substr(logged.size()));
    EXPECT_EQ(last["detail"], R"(password="[redacted]" and more)");
}

TEST_F(LogExport, AnUnreadableLogFileEndsTheExportBeforeTheDestinationIsTouched) {
    write_file(destination, "an earlier export");
    log_file("desktop.jsonl", "{}\n");
    fs::create_directories(logs / "cli.jsonl");
    EXPECT_EQ(failure_of([&] { export_all(); }), "Is a directory (os error 21)");
    EXPECT_EQ(read_file(destination), "an earlier export");
}

// The archive is complete in a temporary file beside the destination before it takes the destination's place:
// whoever looks at the destination meanwhile sees the earlier export whole.
fs::path g_destination;
std::string g_seen_at_rename;
void look_at_destination(const fs::path& temporary) {
    if (temporary.parent_path() == g_destination.parent_path()) g_seen_at_rename = read_file(g_destination);
}

TEST_F(LogExport, TheDestinationIsReplacedWhole) {
    write_file(destination, "an earlier export");
    g_destination = destination;
    testing_seams::set_before_rename_hook(&look_at_destination);
    export_all();
    testing_seams::set_before_rename_hook(nullptr);
    EXPECT_EQ(g_seen_at_rename, "an earlier export");
    EXPECT_EQ(read_archive(destination).size(), 1u);
    for (const auto& entry : fs::directory_iterator(destination.parent_path()))
        EXPECT_EQ(entry.path(), destination);
}

TEST_F(LogExport, ASingleNameIsWrittenAsPlainText) {
    log_file("cli.1.jsonl", "{\"a\":1}");
    log_file("cli.jsonl", "\n{\"b\":2}\n");
    const fs::path plain = dir / "out" / "cli.jsonl";
    EXPECT_EQ(write_export(logs, {"cli.jsonl"}, "desktop.jsonl", kStartLine, plain),
              std::vector<std::string>{"cli.jsonl"});
    EXPECT_EQ(read_file(plain), "{\"a\":1}\n{\"b\":2}\n");
}

TEST_F(LogExport, TheRecordOfTheExportGoesToTheOwnLogAfterTheArchive) {
    LogConfig config;
    config.log_folder = logs;
    config.app_name = "zantrove";
    config.version = "0.0.0";
    config.source_name = "main";
    config.log_file_name = "desktop.jsonl";
    config.export_list = kExportList;
    std::unique_ptr<Logger> logger = Logger::build(std::move(config));
    log_file("mcp.jsonl", "{}\n");

    EXPECT_EQ(export_log_files(*logger, destination), (std::vector<std::string>{"desktop.jsonl", "mcp.jsonl"}));
    const std::vector<ArchiveEntry> entries = read_archive(destination);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].content, logger->start_record().line);
    const std::string own = read_file(logs / "desktop.jsonl");
    EXPECT_NE(own.find("\"msg\":\"Logs exported.\""), std::string::npos) << own;
    EXPECT_TRUE(own.ends_with(",\"count\":2}\n")) << own;
}

TEST(LogExportFailures, WithoutALogFolderOrALog) {
    LogConfig config;
    config.app_name = "zantrove";
    config.version = "0.0.0";
    config.log_file_name = "desktop.jsonl";
    std::unique_ptr<Logger> logger = Logger::build(std::move(config));
    EXPECT_EQ(failure_of([&] { export_log_files(*logger, "/tmp/never.zip"); }), "This platform has no log directory.");
    // This test program never sets the process's logging up.
    EXPECT_EQ(failure_of([&] { export_log_files("/tmp/never.zip"); }), "The log is not open.");
}

TEST(LogExportNames, TimestampsAndProposedNames) {
    const auto at = sys_days{2026y / March / 5} + 9h + 7min + 41s + 900ms;
    EXPECT_EQ(file_timestamp(at), "2026-03-05T09-07-41Z");
    EXPECT_EQ(file_timestamp(sys_days{1969y / December / 31} + 23h), "1970-01-01T00-00-00Z");
    EXPECT_EQ(default_export_file_name(nullptr, at), "app-logs-2026-03-05T09-07-41Z.jsonl");

    LogConfig config;
    config.app_name = "zantrove";
    config.version = "0.0.0";
    config.export_list = kExportList;
    EXPECT_EQ(default_export_file_name(Logger::build(config).get(), at), "zantrove-logs-2026-03-05T09-07-41Z.zip");
    config.export_list = {"desktop.jsonl"};
    EXPECT_EQ(default_export_file_name(Logger::build(config).get(), at), "zantrove-logs-2026-03-05T09-07-41Z.jsonl");
}

TEST(ZipStamps, UtcDateAndTimeOrTheEarliestStamp) {
    struct Case {
        system_clock::time_point at;
        DosDateTime stamp;
    };
    const std::vector<Case> cases = {
        // 2026-03-05 09:07:41: year 46, month 3, day 5; 9 h, 7 min, 41 s halved to 20.
        {sys_days{2026y / March / 5} + 9h + 7min + 41s, {(46 << 9) | (3 << 5) | 5, (9 << 11) | (7 << 5) | 20}},
        {sys_days{1980y / January / 1}, kEarliestDosDateTime},
        {sys_days{2107y / December / 31} + 23h + 59min + 59s,
         {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29}},
        {sys_days{1979y / December / 31} + 23h, kEarliestDosDateTime},
        {sys_days{1970y / January / 1}, kEarliestDosDateTime},
        {sys_days{2108y / January / 1}, kEarliestDosDateTime},
    };
    for (const Case& c : cases) {
        const DosDateTime stamp = dos_date_time(c.at);
        EXPECT_EQ(stamp.date, c.stamp.date) << file_timestamp(c.at);
        EXPECT_EQ(stamp.time, c.stamp.time) << file_timestamp(c.at);
    }
}

}  // namespace
}  // namespace zantrove
