/*
 * Merges log files by name, scrubs them again and writes them to one destination. export_log_files
 * takes the names from the logger and hands them to write_export, which builds each content in
 * memory through merged_content, append_lines and scrub_line and touches the destination only
 * after that. The start record line leads the logger's own file even when rotation has dropped it
 * from disk. The record of the export is written last, so the export does not hold it.
 */
#include "packages/client-log/src/log_export.hpp"

#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "packages/base/src/error.hpp"
#include "packages/client-log/src/json_text.hpp"
#include "packages/client-log/src/log_file.hpp"
#include "packages/client-log/src/record.hpp"
#include "packages/client-log/src/scrub.hpp"
#include "packages/client-log/src/zip_archive.hpp"
#include "packages/platform/src/fs.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWholeLine = std::numeric_limits<std::size_t>::max();

// Makes the start record line, which may end in a line feed, comparable with lines cut without
// one: "{}\n" gives "{}". The result views the caller's text; text of white space alone gives an
// empty view.
std::string_view trim_end(std::string_view text) {
    const std::size_t end = text.find_last_not_of(" \t\n\v\f\r");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// Scrubs every text of a JSON value, names included; answers whether any changed.
bool scrub_json_texts(Json& value) {
    bool changed = false;
    const auto scrub = [&changed](const std::string& text) {
        std::string scrubbed = scrub_text(text, kWholeLine);
        changed = changed || scrubbed != text;
        return scrubbed;
    };
    if (value.is_string()) {
        value = scrub(value.get_ref<const std::string&>());
    } else if (value.is_array()) {
        // The recursive call stands before `|| changed`, since the other order would skip the
        // scrubbing of every element after the first change.
        for (Json& element : value)
            changed = scrub_json_texts(element) || changed;
    } else if (value.is_object()) {
        // Names cannot be changed in place, so the object is built anew. Two names that scrub to
        // the same text leave one member, with the later value.
        Json object = Json::object();
        for (auto& [name, member] : value.items()) {
            changed = scrub_json_texts(member) || changed;
            object[scrub(name)] = std::move(member);
        }
        value = std::move(object);
    }
    return changed;
}

// A line scrubbed again for the export. A JSON line has its texts scrubbed, not its encoded form, so that it stays
// JSON (a rule's match must not take in an escape's backslash or the closing quotation mark); it is written again
// only when a text changed. Any other line is scrubbed as text.
std::string scrub_line(std::string_view line) {
    // The third argument makes a parse failure a discarded value instead of an exception. A line
    // of just 42 is valid JSON without texts and goes out as it is.
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded()) return scrub_text(line, kWholeLine);
    return scrub_json_texts(value) ? json_text(value) : std::string(line);
}

// Appends the file's non-empty lines, each scrubbed and ended with one line feed; `skip` (when not empty) is a
// line left out wherever it occurs.
void append_lines(std::string& content, std::string_view bytes, std::string_view skip) {
    // "a\n\nb" is cut into "a", "" and "b" and appends "a\nb\n": a last line without a line feed
    // still gets one, so the next file's first line cannot run into it.
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        if (line.empty() || (!skip.empty() && line == skip)) continue;
        content += scrub_line(line);
        content += '\n';
    }
}

// The merged content of one name, or none when none of its files exists and it is not the own file.
std::optional<std::string> merged_content(const fs::path& log_folder, const std::string& name, bool own,
                                          std::string_view start_line) {
    // Stays empty until a file is found, so an existing file without lines yields an entry with
    // empty content and a missing one yields no entry.
    std::optional<std::string> content;
    std::string_view skip;
    if (own) {
        content.emplace();
        append_lines(*content, start_line, {});
        skip = trim_end(start_line);
    }
    const fs::path current = log_folder / name;
    for (const fs::path& candidate : {rotated_log_path(current, 2), rotated_log_path(current, 1), current}) {
        const std::optional<std::string> bytes = read_file_if_exists(candidate);
        if (!bytes) continue;
        if (!content) content.emplace();
        append_lines(*content, *bytes, skip);
    }
    return content;
}

}  // namespace

std::string file_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, so half a second before the epoch becomes -1 s and is then
    // raised to 0. Second 90061 is day 1 plus 3661 s and gives "1970-01-02T01-01-01Z".
    const auto since_epoch = floor<seconds>(time).time_since_epoch();
    const sys_seconds at{since_epoch < seconds::zero() ? seconds::zero() : since_epoch};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d-%02d-%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string default_export_file_name(const Logger* logger, std::chrono::system_clock::time_point now) {
    // Must agree with write_export, which writes plain text for one name. An empty list counts as
    // one, because export_log_files then takes the own file alone.
    const bool archive = logger != nullptr && logger->export_list().size() >= 2;
    const std::string app = logger != nullptr ? logger->app_name() : "app";
    return app + "-logs-" + file_timestamp(now) + (archive ? ".zip" : ".jsonl");
}

std::string default_export_file_name() {
    return default_export_file_name(logger());
}

std::vector<std::string> write_export(const fs::path& log_folder, const std::vector<std::string>& names,
                                      std::string_view own_file_name, std::string_view start_line,
                                      const fs::path& destination) {
    std::vector<ZipEntry> entries;
    for (const std::string& name : names) {
        std::optional<std::string> content = merged_content(log_folder, name, name == own_file_name, start_line);
        if (content) entries.push_back(ZipEntry{name, std::move(*content)});
    }
    std::vector<std::string> written;
    for (const ZipEntry& entry : entries)
        written.push_back(entry.name);

    // The number of names asked for decides the form, not the number found: two names with one
    // existing file still give an archive, with one entry. A single name without content writes an
    // empty destination and answers no names.
    if (names.size() == 1) {
        write_atomically(destination, entries.empty() ? std::string_view() : std::string_view(entries[0].content));
        return written;
    }
    const std::string archive = build_zip_archive(entries, dos_date_time(std::chrono::system_clock::now()));
    write_atomically(destination, archive);
    return written;
}

std::vector<std::string> export_log_files(Logger& logger, const fs::path& destination) {
    if (!logger.log_folder()) throw Error("This platform has no log directory.");
    std::vector<std::string> names = logger.export_list();
    if (names.empty()) names.push_back(logger.log_file_name());
    std::vector<std::string> exported =
        write_export(*logger.log_folder(), names, logger.log_file_name(), logger.start_record().line, destination);
    logger.write_record(kInfo, "app", kLogsExported, std::nullopt, FieldMap{{"count", exported.size()}});
    return exported;
}

std::vector<std::string> export_log_files(const fs::path& destination) {
    Logger* state = logger();
    if (state == nullptr) throw Error("The log is not open.");
    return export_log_files(*state, destination);
}

}  // namespace zantrove
