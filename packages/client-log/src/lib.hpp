#pragma once

// The process-wide logger of the logging client: started once per process by the logging set-up, then every record
// of the process goes through write_record (events, panics, log export) or write_field_record (front-end records).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/client-log/src/field_map.hpp"
#include "packages/client-log/src/log_file.hpp"
#include "packages/client-log/src/record.hpp"
#include "packages/client-log/src/report.hpp"

namespace zantrove {

struct LogConfig {
    FieldMap start_fields;                            // added to the start record after the system description
    std::optional<std::filesystem::path> log_folder;  // absent: no log files and no saved reports
    std::string app_name;                             // "zantrove"
    std::string version;                              // "0.14.0+{commit}"
    std::string source_name;                          // "main", "cli", "service", "mcp"
    std::string log_file_name;                        // "desktop.jsonl", ...
    std::vector<std::string> export_list;             // the files a log export takes, in order
    std::string report_endpoint;                      // the report endpoint setting (".../v1/reports")
    ReportSender report_sender;                       // how a report reaches it
};

// Whether a process of this version reports: every version but "0.0.0" (with or without "+build").
bool reports_enabled_for(std::string_view version);

// The logger state of one process, built once and then only read.
class Logger {
public:
    static std::unique_ptr<Logger> build(LogConfig config);

    void write_record(std::uint8_t level, std::string_view scope, std::string_view message,
                      std::optional<std::string_view> source_suffix, FieldMap fields);
    void write_field_record(FieldMap fields);

    const std::string& session() const { return session_; }
    const FormattedRecord& start_record() const { return start_record_; }
    const std::optional<std::filesystem::path>& log_folder() const { return log_folder_; }
    LogWriter* writer() const { return writer_.get(); }
    ReportQueue* reports() const { return reports_.get(); }
    const std::string& app_name() const { return app_name_; }
    const std::string& version() const { return version_; }
    const std::string& source_name() const { return source_name_; }
    const std::string& log_file_name() const { return log_file_name_; }
    const std::vector<std::string>& export_list() const { return export_list_; }

private:
    Logger() = default;
    void write(std::uint8_t level, std::string_view scope, std::string_view message, std::string_view source,
               FieldMap fields);

    std::string session_;
    FormattedRecord start_record_;
    std::optional<std::filesystem::path> log_folder_;
    std::unique_ptr<LogWriter> writer_;
    std::unique_ptr<ReportQueue> reports_;
    std::string app_name_;
    std::string version_;
    std::string source_name_;
    std::string log_file_name_;
    std::vector<std::string> export_list_;
};

// Builds the process's logger once (later calls change nothing), writes the start record "Session started.",
// installs the panic hook and starts sending reports left by earlier processes. When the process ends (return from
// main, exit), the report queue is closed and uploads in flight get up to 2 seconds.
void init_client_log(LogConfig config);

// The process's logger, or null before init_client_log.
Logger* logger();

// Both drop what they are given before init_client_log. Any thread, any time; never fail.
void write_record(std::uint8_t level, std::string_view scope, std::string_view message,
                  std::optional<std::string_view> source_suffix, FieldMap fields);
void write_field_record(FieldMap fields);

}  // namespace zantrove
