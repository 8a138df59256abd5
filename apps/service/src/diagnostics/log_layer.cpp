/*
 * Converts log events into records for the client log. Field names become camelCase and values
 * become JSON; on_event then takes the entries with a special meaning (critical, msg, errorName
 * with error) out of the field map and uses them for the level, the message and the error object.
 * on_new_span stores a span's trace identifier, which on_event later finds by walking the span
 * chain. The finished parts go to write_record together with a scope derived from the target.
 */
#include "apps/service/src/diagnostics/log_layer.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "apps/service/src/net/http_client.hpp"
#include "packages/base/src/error.hpp"
#include "packages/client-log/src/lib.hpp"
#include "packages/client-log/src/record.hpp"

namespace zantrove {
namespace {

// Upper case of one character for the camelCase rule: ASCII letters are upper-cased; any other character is copied
// unchanged (field names in the code are ASCII).
void append_upper(std::string& out, std::string_view name, std::size_t& i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
        out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        ++i;
        return;
    }
    // Copy the whole UTF-8 sequence unchanged.
    std::size_t length = (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 1;
    // substr stops at the end of the name when a sequence is cut short. The index may then pass
    // the end, which the caller's i < name.size() test allows for.
    out.append(name.substr(i, length));
    i += length;
}

Json to_json(const log::Value& value) {
    struct Visitor {
        // JSON has no NaN or infinity, so these become null.
        Json operator()(double v) const { return std::isfinite(v) ? Json(v) : Json(nullptr); }
        Json operator()(std::int64_t v) const { return Json(v); }
        Json operator()(std::uint64_t v) const { return Json(v); }
        Json operator()(bool v) const { return Json(v); }
        Json operator()(const std::string& v) const { return Json(v); }
        Json operator()(const log::ErrorValue& v) const {
            // The kind name comes from the deepest cause, while the chain is rendered from the
            // outer error.
            return render_error_chain(error_kind_name(v.error), v.error);
        }
    };
    return std::visit(Visitor{}, value.storage());
}

// Follows cause_of until there is no further cause and returns the last error found. An exception
// not derived from std::exception ends the walk. The argument must not be null, since rethrowing a
// null exception_ptr is undefined; error_kind_name checks this first.
std::exception_ptr root_cause(std::exception_ptr error) {
    for (;;) {
        std::exception_ptr next;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            next = cause_of(e);
        } catch (...) {
        }
        if (!next) return error;
        error = next;
    }
}

}  // namespace

// Classifies by the root cause, so a wrapper around an I/O failure still yields "IoError". Null
// and unrecognised errors give "Error".
std::string error_kind_name(const std::exception_ptr& error) {
    if (!error) return "Error";
    try {
        std::rethrow_exception(root_cause(error));
    } catch (const IoError&) {
        // filesystem_error derives from std::system_error, so its handler has to come first; it
        // answers "IoError" without looking at the category.
        return "IoError";
    } catch (const std::filesystem::filesystem_error&) {
        return "IoError";
    } catch (const std::system_error& e) {
        if (e.code().category() == std::system_category() || e.code().category() == std::generic_category()) {
            return "IoError";
        }
    } catch (const boost::system::system_error& e) {
        if (e.code().category() == boost::system::system_category() ||
            e.code().category() == boost::system::generic_category()) {
            return "IoError";
        }
    } catch (...) {
    }
    // A second try is needed because a system_error of some other category has already been caught
    // above, and a handler cannot pass it on to its siblings. It is rethrown here to be tested
    // against the remaining types.
    try {
        std::rethrow_exception(root_cause(error));
    } catch (const HttpTransportError&) {
        return "HttpError";
    } catch (const nlohmann::json::exception&) {
        return "JsonError";
    } catch (const DecodeError&) {
        return "JsonError";
    } catch (const TimeoutError&) {
        return "Timeout";
    } catch (...) {
    }
    return "Error";
}

// Takes the module below the application's own roots, or else the first path segment:
// "zantrove::net::http" gives "net", "zantrove" alone gives "app", and "convex::sync" gives
// "convex".
std::string scope_for_target(std::string_view target) {
    const std::size_t first_end = target.find("::");
    const std::string_view first = target.substr(0, first_end);
    if (first == "zantrove" || first == "zantrove_desktop_lib") {
        if (first_end == std::string_view::npos) return "app";
        const std::string_view rest = target.substr(first_end + 2);
        return std::string(rest.substr(0, rest.find("::")));
    }
    return std::string(first);
}

// Drops underscores and upper-cases the character that follows: "workspace_id" becomes
// "workspaceId". A run of underscores counts as one, a trailing one vanishes, and a leading one
// capitalises the first letter, so "_id" gives "Id".
std::string record_field_name(std::string_view name) {
    if (name == "message") return "msg";
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    bool upper_next = false;
    while (i < name.size()) {
        if (name[i] == '_') {
            upper_next = true;
            ++i;
            continue;
        }
        if (upper_next) {
            append_upper(out, name, i);
            upper_next = false;
        } else {
            out.push_back(name[i]);
            ++i;
        }
    }
    return out;
}

void record_field(FieldMap& fields, std::string_view name, const log::Value& value) {
    fields.insert(record_field_name(name), to_json(value));
}

ClientLogLayer::ClientLogLayer(log::Filter filter) : filter_(std::move(filter)) {}

bool ClientLogLayer::enabled(log::Level level, std::string_view target) const {
    return filter_.enabled(level, target);
}

void ClientLogLayer::on_new_span(log::SpanData& span, std::span<const log::Field> fields) {
    FieldMap map;
    for (const auto& field : fields)
        record_field(map, field.name, field.value);
    // Only a string counts as a trace identifier. The other converted fields are discarded with
    // the map; the span already holds its own copies of them.
    if (auto trace = map.swap_remove("trace"); trace && trace->is_string()) span.trace_id = trace->get<std::string>();
}

void ClientLogLayer::on_event(const log::Event& event, const log::SpanData* scope) {
    FieldMap fields;
    if (event.message) fields.insert("msg", std::string(*event.message));
    for (const auto& field : event.fields)
        record_field(fields, field.name, field.value);

    std::uint8_t level = kDebug;
    switch (event.level) {
        case log::Level::Trace:
        case log::Level::Debug:
            level = kDebug;
            break;
        case log::Level::Info:
            level = kInfo;
            break;
        case log::Level::Warn:
            level = kWarn;
            break;
        // The marker is taken out of the fields and raises the level only if it is the boolean
        // true. At other levels a field named "critical" stays an ordinary field.
        case log::Level::Error: {
            const auto critical = fields.swap_remove("critical");
            level = critical && critical->is_boolean() && critical->get<bool>() ? kCritical : kError;
            break;
        }
    }

    std::string message;
    // Moves the text out of the fields so that it is passed once, as the message. Without a string
    // here the message stays empty.
    if (auto msg = fields.swap_remove("msg"); msg && msg->is_string()) message = msg->get<std::string>();

    // Joins a pair of plain fields into one error object: error_name "Timeout" with error "no
    // reply" becomes an object with name "Timeout" and message "no reply". The key is spelled
    // errorName because the names have already been converted.
    if (auto error_name = fields.swap_remove("errorName")) {
        auto error = fields.swap_remove("error");
        if (error && error->is_string()) {
            Json object = Json::object();
            object["name"] = std::move(*error_name);
            object["message"] = std::move(*error);
            fields.insert("error", std::move(object));
        }
    }

    // Searches from the innermost span outwards and stops at the first identifier, so an inner
    // span's trace wins over that of its ancestors.
    for (const log::SpanData* span = scope; span != nullptr; span = span->parent.get()) {
        if (span->trace_id) {
            fields.insert("trace", *span->trace_id);
            break;
        }
    }

    const std::string_view module_path = event.module_path.empty() ? event.target : event.module_path;
    std::string suffix;
    // The extra 12 leaves room for the colon and the at most ten digits of a 32-bit line number.
    suffix.reserve(module_path.size() + 12);
    // Gives for example "zantrove::net:42"; an unknown line shows as 0.
    suffix.append(module_path).append(":").append(std::to_string(event.line));
    write_record(level, scope_for_target(event.target), message, suffix, std::move(fields));
}

}  // namespace zantrove
