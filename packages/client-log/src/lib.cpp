/*
 * Runs the process-wide log: one Logger is built, published through an atomic pointer and used by
 * the free functions. Each record is formatted once in Logger::write(), then its line goes to the
 * file writer and the record to the report queue, either of which may be absent. init_client_log()
 * has to come first, as records written before it are dropped. The published Logger is not
 * deleted, so a pointer from logger() stays usable.
 */
#include "packages/client-log/src/lib.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "packages/client-log/src/log_id.hpp"
#include "packages/client-log/src/panic.hpp"
#include "packages/client-log/src/system.hpp"

namespace zantrove {
namespace {

// Null until init_client_log() publishes the logger. The release store there pairs with the
// acquire load in logger(), so a thread that sees the pointer also sees the finished object.
std::atomic<Logger*> g_logger{nullptr};
std::once_flag g_logger_once;

// Upload threads may outlive main: the end of the process stops new uploads and gives those in flight a moment
// before the libraries they use are torn down.
void close_reports_at_exit() {
    if (Logger* state = g_logger.load(std::memory_order_acquire); state && state->reports()) state->reports()->close();
}

}  // namespace

bool reports_enabled_for(std::string_view version) {
    // Build metadata after "+" is ignored: "0.0.0+abc" is cut to "0.0.0" and gives false. Without
    // a "+" the whole version is compared, so "0.0.0-dev" gives true.
    return version.substr(0, version.find('+')) != "0.0.0";
}

std::unique_ptr<Logger> Logger::build(LogConfig config) {
    std::unique_ptr<Logger> logger(new Logger());
    logger->session_ = new_log_id();
    FieldMap start_fields = system_fields(config.app_name, config.version);
    // insert() replaces present names, so a configured field overrides the system field of the
    // same name and keeps its position.
    for (auto& [name, value] : config.start_fields.entries())
        start_fields.insert(name, value);
    if (config.log_folder) logger->writer_ = LogWriter::open(*config.log_folder / config.log_file_name);
    // Only formatted here; init_client_log() writes it once the logger is complete.
    logger->start_record_ = format_record(kInfo, "app", "Session started.", config.source_name, std::move(start_fields),
                                          config.version, logger->session_);
    if (reports_enabled_for(config.version)) {
        logger->reports_ = std::make_unique<ReportQueue>(config.report_endpoint, config.app_name, config.log_folder,
                                                         logger->session_, std::move(config.report_sender));
    }
    // These moves come last because the writer, the start record and the report queue above still
    // read the same members.
    logger->log_folder_ = std::move(config.log_folder);
    logger->app_name_ = std::move(config.app_name);
    logger->version_ = std::move(config.version);
    logger->source_name_ = std::move(config.source_name);
    logger->log_file_name_ = std::move(config.log_file_name);
    logger->export_list_ = std::move(config.export_list);
    return logger;
}

void Logger::write(std::uint8_t level, std::string_view scope, std::string_view message, std::string_view source,
                   FieldMap fields) {
    try {
        const FormattedRecord record =
            format_record(level, scope, message, source, std::move(fields), version_, session_);
        // The file comes first; if appending throws, the catch below also skips the report queue
        // for this record.
        if (writer_) writer_->append(record.line);
        if (reports_) reports_->add(record);
    } catch (...) {
        // Logging never fails its caller.
    }
}

void Logger::write_record(std::uint8_t level, std::string_view scope, std::string_view message,
                          std::optional<std::string_view> source_suffix, FieldMap fields) {
    if (!source_suffix) {
        write(level, scope, message, source_name_, std::move(fields));
        return;
    }
    std::string source;
    source.reserve(source_name_.size() + 1 + source_suffix->size());
    // With the source name "app" and the suffix "ui" the record's source is "app ui".
    source.append(source_name_).append(" ").append(*source_suffix);
    write(level, scope, message, source, std::move(fields));
}

// Takes level, msg, scope and source out of the fields and passes on the rest. A value of the
// wrong type is removed as well, and the default stands. Because swap_remove() moves the last
// entry into the gap, the order of these removals shapes the log line: level, x, y, msg ends as y,
// x.
void Logger::write_field_record(FieldMap fields) {
    std::uint8_t level = kInfo;
    if (auto value = fields.swap_remove("level")) {
        // The JSON library tells signed from unsigned integers, so both are tried. Anything
        // outside 0..4, and any float or string such as 2.0 or "2", leaves kInfo in place.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 4) {
            level = static_cast<std::uint8_t>(value->get<std::uint64_t>());
        } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() <= 4) {
            level = static_cast<std::uint8_t>(value->get<std::int64_t>());
        }
    }
    std::string message;
    if (auto value = fields.swap_remove("msg"); value && value->is_string()) message = value->get<std::string>();
    std::string scope = "app";
    if (auto value = fields.swap_remove("scope"); value && value->is_string()) scope = value->get<std::string>();
    std::string source = source_name_;
    if (auto value = fields.swap_remove("source"); value && value->is_string()) source = value->get<std::string>();
    write(level, scope, message, source, std::move(fields));
}

void init_client_log(LogConfig config) {
    bool built_here = false;
    // Concurrent callers block here until the first one is done. If building throws, the flag
    // stays unset and a later call tries again.
    std::call_once(g_logger_once, [&] {
        Logger* state = Logger::build(std::move(config)).release();  // lives for the rest of the process
        // The start record is the first line: nothing else can write before the state is published.
        if (state->writer()) state->writer()->append(state->start_record().line);
        if (state->reports()) state->reports()->add(state->start_record());
        g_logger.store(state, std::memory_order_release);
        built_here = true;
    });
    // Later calls end here, and their configuration is ignored.
    if (!built_here) return;
    Logger* state = g_logger.load();
    install_panic_hook();
    if (state->reports()) {
        // Registered before the pending reports are uploaded, so an exit in the meantime already
        // closes the queue.
        std::atexit(close_reports_at_exit);
        state->reports()->upload_pending_reports();
    }
}

Logger* logger() {
    return g_logger.load(std::memory_order_acquire);
}

void write_record(std::uint8_t level, std::string_view scope, std::string_view message,
                  std::optional<std::string_view> source_suffix, FieldMap fields) {
    if (Logger* state = logger()) state->write_record(level, scope, message, source_suffix, std::move(fields));
}

void write_field_record(FieldMap fields) {
    if (Logger* state = logger()) state->write_field_record(std::move(fields));
}

}  // namespace zantrove
