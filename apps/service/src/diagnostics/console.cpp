/*
 * Renders a log event as text with optional ANSI colours and writes it to a C stream. on_event
 * collects the chain of enclosing spans, then adds span fields and event fields through the same
 * helpers, which leave out sensitive keys and pass values through scrub_text. The line is built in
 * a local string, so the mutex guards just the write and flush.
 */
#include "apps/service/src/diagnostics/console.hpp"

#include <chrono>
#include <vector>

#include "packages/base/src/text.hpp"
#include "packages/client-log/src/record.hpp"
#include "packages/client-log/src/scrub.hpp"

namespace zantrove {
namespace {

constexpr std::size_t kConsoleTextLimit = 4000;

const char* level_colour(log::Level level) {
    switch (level) {
        case log::Level::Error:
            return "\x1b[31m";
        case log::Level::Warn:
            return "\x1b[33m";
        case log::Level::Info:
            return "\x1b[32m";
        case log::Level::Debug:
            return "\x1b[34m";
        case log::Level::Trace:
            return "\x1b[35m";
    }
    return "";
}

// Strings are read straight from the variant, which saves the copy that to_text would make; other
// types are rendered first and then scrubbed as well, since an error chain can carry text too.
void append_value(std::string& out, const log::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value.storage())) {
        out += scrub_text(*text, kConsoleTextLimit);
    } else {
        out += scrub_text(value.to_text(), kConsoleTextLimit);
    }
}

// A sensitive name drops the whole field, name included. Otherwise the field starts with a space,
// which on_event relies on when it strips the first character of a span's fields.
void append_field(std::string& out, std::string_view name, const log::Value& value) {
    if (is_sensitive_key(name)) return;
    out += ' ';
    out += name;
    out += '=';
    append_value(out, value);
}

}  // namespace

ConsoleOutput::ConsoleOutput(log::Filter filter, bool colour, std::FILE* stream)
    : filter_(std::move(filter)), colour_(colour), stream_(stream) {}

bool ConsoleOutput::colour_from_environment(const EnvLookup& environment) {
    // A value that is not text counts as no value at all.
    const std::optional<std::string> value = environment("NO_COLOR");
    return !value || value->empty() || !is_utf8_text(*value);
}

bool ConsoleOutput::enabled(log::Level level, std::string_view target) const {
    return filter_.enabled(level, target);
}

void ConsoleOutput::on_event(const log::Event& event, const log::SpanData* scope) {
    std::string line = format_timestamp(std::chrono::system_clock::now());
    line += ' ';
    if (colour_) line += level_colour(event.level);
    std::string_view level = log::level_name(event.level);
    // Right-aligns the level in five columns: "WARN" gets one space, "ERROR" none. The subtraction
    // is unsigned, so a level name longer than five characters would wrap to a huge count.
    line.append(5 - level.size(), ' ');
    line += level;
    if (colour_) line += "\x1b[0m";
    line += ' ';

    // The parent links run from the innermost span outwards, so they are collected first and then
    // walked backwards to print the outermost span first.
    std::vector<const log::SpanData*> spans;
    for (const log::SpanData* span = scope; span != nullptr; span = span->parent.get())
        spans.push_back(span);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        if (colour_) line += "\x1b[1m";
        line += (*it)->name;
        if (colour_) line += "\x1b[0m";
        line += '{';
        std::string fields;
        for (const auto& [name, value] : (*it)->fields)
            append_field(fields, name, value);
        if (!fields.empty()) line += fields.substr(1);
        line += "}: ";
    }
    if (colour_) line += "\x1b[2m";
    line += event.target;
    line += ':';
    if (colour_) line += "\x1b[0m";
    if (event.message) {
        line += ' ';
        line += scrub_text(*event.message, kConsoleTextLimit);
    }
    for (const auto& field : event.fields)
        append_field(line, field.name, field.value);
    line += '\n';

    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stream_);
    std::fflush(stream_);
}

}  // namespace zantrove
