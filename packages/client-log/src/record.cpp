/*
 * Turns one log call into a finished JSON line, and for critical records also into a key by which
 * repeated failures can be recognised. Scope, message, source and extra fields are checked or
 * scrubbed first, and both the key and the line are built from those results, so the key holds no
 * text that scrubbing removed. render_error_chain builds an object with the "name" and "message"
 * members that the key is taken from when a record carries it as its "error" field. The functions
 * share no state.
 */
#include "packages/client-log/src/record.hpp"

#include "packages/base/src/error.hpp"
#include "packages/client-log/src/json_text.hpp"
#include "packages/client-log/src/scrub.hpp"

namespace zantrove {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Shifts the origin to 0000-03-01, so that a leap day is the last day of its counted year. Day
    // 0 becomes 719468: era 4, year of era 369, day of year 306, which ends as 1970-01-01.
    days += 719468;
    // An era is 400 years or 146097 days. The subtraction makes the division round down for
    // negative days, which keeps day_of_era from 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365: one per 1460 days, except at the century
    // ends, but again at the end of the era.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    year = static_cast<std::int64_t>(year_of_era) + era * 400;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March as 0; 153 is the length of each five-month run from March or August.
    const unsigned mp = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the year that began the previous March.
    if (month <= 2) ++year;
}

// Writes `value` over `width` digits of `text` from `at`, with leading zeros.
void write_digits(std::string& text, std::size_t at, std::size_t width, unsigned value) {
    // Fills from the right, so 7 over 3 digits gives "007"; digits beyond the width are dropped.
    for (std::size_t i = width; i-- > 0; value /= 10)
        text[at + i] = static_cast<char>('0' + value % 10);
}

// Only the error's own message is normalised; the record's message goes in unchanged, so a number
// in it makes a separate fingerprint. A missing or non-string member counts as empty text.
std::optional<std::string> fingerprint_of(std::string_view scope, const std::string& message, const FieldMap& fields) {
    std::string name;
    std::string normalised;
    if (const Json* error = fields.find("error"); error != nullptr && error->is_object()) {
        const auto member = error->find("message");
        if (member != error->end() && member->is_string()) normalised = normalise_message(member->get<std::string>());
        const auto error_name = error->find("name");
        if (error_name != error->end() && error_name->is_string()) name = error_name->get<std::string>();
    }
    std::string fingerprint;
    // The 3 is for the line feeds between the four parts.
    fingerprint.reserve(scope.size() + message.size() + name.size() + normalised.size() + 3);
    fingerprint.append(scope).append("\n").append(message).append("\n").append(name).append("\n").append(normalised);
    return fingerprint;
}

}  // namespace

bool is_valid_scope(std::string_view scope) {
    // The empty check must come before scope[0] is read.
    if (scope.empty() || scope.size() > 48 || !is_ascii_alnum(scope[0])) return false;
    for (const char c : scope.substr(1)) {
        if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

std::string normalise_message(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::size_t i = 0;
    while (i < message.size()) {
        const char c = message[i];
        // Separators, including the bytes of non-ASCII characters, are copied one at a time and
        // end a run.
        if (!is_ascii_alnum(c) && c != '-' && c != '_') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i;
        bool has_digit = false;
        while (end < message.size() && (is_ascii_alnum(message[end]) || message[end] == '-' || message[end] == '_')) {
            if (message[end] >= '0' && message[end] <= '9') has_digit = true;
            ++end;
        }
        // The whole run is replaced, not just its digits: "job-17a failed 3 times" becomes "#
        // failed # times".
        if (has_digit) {
            out.push_back('#');
        } else {
            out.append(message.substr(i, end - i));
        }
        i = end;
    }
    return out;
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    if (since_epoch.count() < 0) since_epoch = nanoseconds(0);
    const std::int64_t seconds = since_epoch.count() / 1'000'000'000;
    // Cut off, not rounded: 1,234,567,890 ns gives second 1 and 234 ms.
    const auto millis = static_cast<unsigned>((since_epoch.count() % 1'000'000'000) / 1'000'000);
    const std::int64_t days = seconds / 86400;
    const auto second_of_day = static_cast<unsigned>(seconds % 86400);
    std::int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    // 1970 to 2262, the clock's range: always four digits.
    std::string text = "0000-00-00T00:00:00.000Z";
    write_digits(text, 0, 4, static_cast<unsigned>(year));
    write_digits(text, 5, 2, month);
    write_digits(text, 8, 2, day);
    write_digits(text, 11, 2, second_of_day / 3600);
    // Second 3725 of the day gives 01:02:05.
    write_digits(text, 14, 2, second_of_day / 60 % 60);
    write_digits(text, 17, 2, second_of_day % 60);
    write_digits(text, 20, 3, millis);
    return text;
}

FormattedRecord format_record(std::uint8_t level, std::string_view scope, std::string_view message,
                              std::string_view source, FieldMap fields, std::string_view version,
                              std::string_view session) {
    return format_record_at(std::chrono::system_clock::now(), level, scope, message, source, std::move(fields), version,
                            session);
}

FormattedRecord format_record_at(std::chrono::system_clock::time_point now, std::uint8_t level, std::string_view scope,
                                 std::string_view message, std::string_view source, FieldMap fields,
                                 std::string_view version, std::string_view session) {
    // Replaced before the fingerprint is made, so records with different invalid scopes share
    // "app" there too.
    const std::string_view valid_scope = is_valid_scope(scope) ? scope : std::string_view("app");
    const std::string scrubbed_message = scrub_text(message, kMessageLimit);

    FieldMap scrubbed;
    // The fields are owned by value, so names can be moved out, but only after scrub_field has
    // read them. A field for which it returns nothing is left out; the others keep their order.
    for (auto& [name, value] : fields.entries()) {
        if (auto kept = scrub_field(name, value)) scrubbed.entries().emplace_back(std::move(name), std::move(*kept));
    }

    FormattedRecord record;
    // Made from the scrubbed fields, so an "error" field that was dropped adds nothing to it.
    if (level == kCritical) record.fingerprint = fingerprint_of(valid_scope, scrubbed_message, scrubbed);

    const std::string timestamp = format_timestamp(now);
    const std::string scrubbed_source = scrub_text(source, kSourceLimit);

    std::string& line = record.line;
    line.reserve(160 + scrubbed_message.size() + scrubbed_source.size());
    line += "{\"t\":";
    append_json_string(line, timestamp);
    line += ",\"level\":";
    line += std::to_string(level);
    line += ",\"msg\":";
    append_json_string(line, scrubbed_message);
    line += ",\"scope\":";
    append_json_string(line, valid_scope);
    line += ",\"source\":";
    append_json_string(line, scrubbed_source);
    line += ",\"version\":";
    append_json_string(line, version);
    line += ",\"session\":";
    append_json_string(line, session);
    for (const auto& [name, value] : scrubbed) {
        line.push_back(',');
        append_json_string(line, name);
        line.push_back(':');
        append_json(line, value);
    }
    line += "}\n";
    return record;
}

Json render_error_chain(std::string_view name, const std::exception_ptr& error) {
    std::string message;
    std::string stack;
    bool first = true;
    std::exception_ptr current = error;
    // Each turn rethrows one exception to read its text and cause. "A" caused by "B" under the
    // name "E" gives the message "A" and the stack "E: A", then "Caused by: B" on the next line.
    while (current) {
        std::string text;
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text = e.what();
            next = cause_of(e);
        } catch (...) {
            // No cause can be read from such an exception, so next stays null and the chain ends
            // here.
            text = "unknown error";
        }
        if (first) {
            message = text;
            stack.append(name).append(": ").append(text);
            first = false;
        } else {
            stack.append("\nCaused by: ").append(text);
        }
        current = next;
    }
    // A null error never enters the loop; its stack is then the name and ": ", with an empty
    // message.
    if (first) stack.append(name).append(": ");
    Json object = Json::object();
    object["name"] = std::string(name);
    object["message"] = message;
    object["stack"] = stack;
    return object;
}

}  // namespace zantrove
