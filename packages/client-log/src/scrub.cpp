/*
 * Reduces log text and JSON field values to a bounded, redacted form. Text goes through
 * scrub_text: conversion to UTF-8, removal of backend error details, the redaction rules in table
 * order, then the length cut. Fields go through scrub_field, which judges the name first and then
 * the kind of value: errors are rebuilt by normalise_error, arrays go element by element through
 * scrub_value, and strings end in scrub_text. The patterns are compiled on first use and then
 * shared; one that does not compile ends the process.
 */
#include "packages/client-log/src/scrub.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <re2/re2.h>

#include "packages/base/src/text.hpp"
#include "packages/client-log/src/json_text.hpp"

namespace zantrove {
namespace {

// The patterns are written with Perl's \s; both it and case-insensitivity must stay ASCII-only, so the patterns
// are compiled in Latin-1 mode (byte-wise; every pattern starts and ends on ASCII, so matches never split a UTF-8
// sequence) with \s spelled out as the ASCII white-space class (which includes the vertical tab).
std::string ascii_pattern(std::string_view pattern) {
    std::string out;
    // Whether the scan is inside [...], where \s must add bare members, since a nested bracket
    // would change the class. So \s+ becomes [\t\n\v\f\r ]+ and [^\s"] becomes [^\t\n\v\f\r "].
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') {
                out += in_class ? "\\t\\n\\v\\f\\r " : "[\\t\\n\\v\\f\\r ]";
            } else {
                // Other escapes are copied as a pair, so the bracket in \[ or \] never opens or
                // closes a class here.
                out.push_back(c);
                out.push_back(pattern[i + 1]);
            }
            ++i;
            continue;
        }
        if (c == '[' && !in_class) {
            in_class = true;
            out.push_back(c);
            // A leading ^ or ] belongs to the class.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
            continue;
        }
        if (c == ']' && in_class) in_class = false;
        out.push_back(c);
    }
    return out;
}

// Never returns a pattern that failed to compile, so callers can match without checking ok().
std::unique_ptr<RE2> compile(std::string_view pattern) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    auto compiled = std::make_unique<RE2>(ascii_pattern(pattern), options);
    if (!compiled->ok()) {
        std::fputs("client log patterns are valid\n", stderr);
        std::abort();
    }
    return compiled;
}

// The first alternatives match anywhere in the name, the ones between ^ and $ only as the whole
// name. So "accessToken" and "text" are dropped, while "textLength" and "author" are kept;
// "inputTokens" is dropped too, because it contains "token".
constexpr std::string_view kSensitiveKeyPattern =
    R"((?i)token|secret|passw|cookie|authorization|credential|api[-_]?key|private[-_]?key|^auth$|^headers?$|)"
    R"(^(content|contents|text|body|bodies|prompt|prompts|message|messages|completion|response|request|payload|)"
    R"(data|document|html|markdown|latex|input|output|value|values|selection|diff|patch|stdout|clipboard|email|)"
    R"(query)$)";

// Two alternatives, told apart by the group that matched: group 1 is a whole [CONVEX ...] tag with
// its request ID, group 2 an "Object:" or "Value:" label at the start of a line. The rest of the
// label's line is matched outside the group, so that it can be left out.
constexpr std::string_view kConvexNoisePattern =
    R"((\[CONVEX [A-Z?]+\([^)\n]*\)\](?: \[Request ID: [^\]\n]+\])?)|((?:^|\n)[ \t]*(?:Object|Value):)[^\n]*)";

struct Rule {
    std::string_view pattern;
    std::string_view rewrite;
};

// Vendor prefixes of rule 3: secret, publishable and restricted API keys; a code host's personal, OAuth,
// user-to-server, server-to-server and fine-grained tokens; a chat service's bot, app, user and refresh tokens.
constexpr std::array<Rule, 10> kRules = {{
    {R"((?i)\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)", "\\1 [redacted]"},
    {R"(\beyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})", "[jwt]"},
    {R"(\b(?:sk|pk|rk|ghp|gho|ghu|ghs|github_pat|xoxb|xapp|xoxp|xoxe)[-_][A-Za-z0-9_-]{12,})", "[key]"},
    {R"((?i)((?:token|secret|passw(?:or)?d|api[-_]?key|access[-_]?key|client[-_]?secret|signature|cookie)["']?\s*[=:]\s*["']?)[^\s"'&,;}]+)",
     "\\1[redacted]"},
    {R"((?i)([?&](?:code|state|sig|session)=)[^\s"'&#]+)", "\\1[redacted]"},
    {R"((?i)\b(https?|wss?)://([^\s/?#"'@]+@)?([^\s?#"']+)[?#][^\s"')]*)", "\\1://\\3?[redacted]"},
    {R"((?i)\b(https?|wss?)://[^\s/?#"'@]+@)", "\\1://[redacted]@"},
    {R"([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})", "[email]"},
    {R"((?:/Users|/home)/[^/\s"']+)", "~"},
    {R"((?i)[A-Za-z]:\\Users\\[^\\\s"']+)", "~"},
}};

const RE2& sensitive_key_pattern() {
    // A function-local static is initialised once even when several threads log at the same time,
    // and matching with a const RE2 is thread-safe.
    static const std::unique_ptr<RE2> pattern = compile(kSensitiveKeyPattern);
    return *pattern;
}

const RE2& convex_noise_pattern() {
    static const std::unique_ptr<RE2> pattern = compile(kConvexNoisePattern);
    return *pattern;
}

const std::array<std::unique_ptr<RE2>, kRules.size()>& redaction_rules() {
    static const auto rules = [] {
        // Same index as kRules: scrub_text pairs each compiled pattern with the rewrite at that
        // position.
        std::array<std::unique_ptr<RE2>, kRules.size()> compiled;
        for (std::size_t i = 0; i < kRules.size(); ++i)
            compiled[i] = compile(kRules[i].pattern);
        return compiled;
    }();
    return rules;
}

// All rules in one pattern: a text that none of them matches comes out of the rules unchanged (a rule can only
// change the text where it matches), which is most texts, so one scan replaces ten.
const RE2& any_rule_pattern() {
    static const std::unique_ptr<RE2> pattern = [] {
        std::string combined;
        for (const auto& rule : kRules) {
            // The bar goes between patterns only; an empty alternative would match any text and
            // defeat the pre-check.
            if (!combined.empty()) combined += '|';
            // The group ends a rule's (?i) and its alternatives with the rule. Without it the
            // first rule's (?i) would also apply to the case-sensitive ones after it.
            combined += "(?:";
            combined += rule.pattern;
            combined += ')';
        }
        return compile(combined);
    }();
    return *pattern;
}

// A cheap test before the regular expression, which cannot match without one of these strings. A
// false alarm, such as "Object:" in the middle of a line, costs one scan and changes nothing.
bool may_hold_backend_noise(std::string_view text) {
    return text.find("[CONVEX ") != std::string_view::npos || text.find("Object:") != std::string_view::npos ||
           text.find("Value:") != std::string_view::npos;
}

// The next line (from `from`) that starts with one or more spaces and "at ": the offset of its opening line feed.
std::size_t next_stack_frame_line(std::string_view text, std::size_t from) {
    for (std::size_t i = text.find('\n', from); i != std::string_view::npos; i = text.find('\n', i + 1)) {
        std::size_t k = i + 1;
        while (k < text.size() && text[k] == ' ')
            ++k;
        // At least one space is required: "\n  at f" is a frame line, "\nat f" is not, nor is one
        // indented with tabs.
        if (k > i + 1 && text.substr(k).starts_with("at ")) return i;
    }
    return std::string_view::npos;
}

// Copies the text except what follows a tag or a label. After a tag everything up to the next
// stack frame line goes, so "[CONVEX Q(a:b)] Uncaught Error: x\n    at f" becomes "[CONVEX
// Q(a:b)]\n    at f". After a label only the rest of its line goes.
std::string remove_backend_noise(std::string_view text) {
    const RE2& pattern = convex_noise_pattern();
    std::string out;
    std::size_t position = 0;
    std::array<re2::StringPiece, 3> groups;
    // Neither alternative can match an empty text, so the position grows with each round and the
    // loop ends.
    while (position <= text.size() && pattern.Match(re2::StringPiece(text.data(), text.size()), position, text.size(),
                                                    RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
        const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
        const std::size_t end = start + groups[0].size();
        if (out.empty() && position == 0) out.reserve(text.size());
        out.append(text.substr(position, start - position));
        // RE2 gives a group that took no part in the match a null data pointer.
        if (groups[1].data() != nullptr) {
            out.append(groups[1].data(), groups[1].size());
            const std::size_t resume = next_stack_frame_line(text, end);
            // With no stack frame after the tag, the whole remainder is dropped.
            if (resume == std::string_view::npos) return out;
            position = resume;
        } else {
            out.append(groups[2].data(), groups[2].size());
            position = end;
        }
    }
    // Still zero only when nothing matched, as the first match moves it forward.
    if (position == 0) return std::string(text);
    if (position < text.size()) out.append(text.substr(position));
    return out;
}

// The suffix counts towards the limit, and its number is the excess over the limit, not the
// characters dropped. With 205 characters and a limit of 200, " [+5 chars]" takes 11, so 189 are
// kept and the result has exactly 200.
std::string cut(std::string text, std::size_t limit) {
    const std::size_t count = count_chars(text);
    if (count <= limit) return text;
    const std::string suffix = " [+" + std::to_string(count - limit) + " chars]";
    // Avoids unsigned wrap-around for a limit smaller than the suffix; the result is then the
    // suffix alone, longer than the limit.
    const std::size_t keep = suffix.size() > limit ? 0 : limit - suffix.size();
    text.resize(byte_length_of_chars(text, keep));
    text += suffix;
    return text;
}

// The comparison is exact and case-sensitive: scrub_field drops "level" here, but not "Level".
bool is_reserved(std::string_view name) {
    static constexpr std::array<std::string_view, 7> kReserved = {"t",      "msg",     "level",  "scope",
                                                                  "source", "version", "session"};
    for (const auto reserved : kReserved) {
        if (name == reserved) return true;
    }
    return false;
}

// The result always has "name" and "message"; "stack" and "code" appear only when the value offers
// something usable. A value that is not an object becomes the message of a plain "Error".
Json normalise_error(const Json& value) {
    Json error = Json::object();
    if (!value.is_object()) {
        const std::string text = value.is_string() ? value.get<std::string>() : json_text(value);
        error["name"] = "Error";
        error["message"] = scrub_text(text, kErrorMessageLimit);
        return error;
    }
    // Points into the given JSON without copying, so the result is valid only while that value
    // lives. Null when the member is absent or not a string.
    const auto string_member = [](const Json& object, const char* key) -> const std::string* {
        if (!object.is_object()) return nullptr;
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return nullptr;
        return &found->get_ref<const std::string&>();
    };

    const std::string* name = string_member(value, "name");
    error["name"] = scrub_text(name != nullptr && !name->empty() ? *name : "Error", kErrorNameLimit);
    const std::string* message = string_member(value, "message");
    error["message"] = scrub_text(message != nullptr ? *message : "", kErrorMessageLimit);

    std::string stack;
    bool any_part = false;
    const Json* level = &value;
    // Depth 0 is the error itself, so with a limit of 5 at most four causes follow.
    // {"message":"a","cause":"b"} gives "Error: a\nCaused by: b".
    for (std::size_t depth = 0; depth < kCauseDepthLimit && level != nullptr; ++depth) {
        std::optional<std::string> part;
        if (const std::string* level_stack = string_member(*level, "stack")) {
            part = *level_stack;
        } else if (const std::string* level_message = string_member(*level, "message")) {
            const std::string* level_name = string_member(*level, "name");
            part = (level_name != nullptr ? *level_name : std::string("Error")) + ": " + *level_message;
        } else if (level->is_string()) {
            part = level->get<std::string>();
        }
        // A level without usable text adds no line, but its own cause is still followed.
        if (part) {
            if (any_part) stack.push_back('\n');
            if (depth > 0) stack += "Caused by: ";
            stack += *part;
            any_part = true;
        }
        const Json* next = nullptr;
        if (level->is_object()) {
            const auto cause = level->find("cause");
            if (cause != level->end()) next = &*cause;
        }
        level = next;
    }
    // Scrubbed after joining, so the limit holds for the whole chain and not for each level.
    if (any_part) error["stack"] = scrub_text(stack, kErrorStackLimit);

    const auto code = value.find("code");
    if (code != value.end()) {
        // Numbers are kept as they are and strings are scrubbed; a code of another type is left
        // out.
        if (code->is_number()) {
            error["code"] = *code;
        } else if (code->is_string()) {
            error["code"] = scrub_text(code->get_ref<const std::string&>(), kErrorCodeLimit);
        }
    }
    return error;
}

}  // namespace

// The cut must come last: cutting first could leave the front of a secret too short for its rule.
// The key rule, for example, wants 12 characters after the prefix.
std::string scrub_text(std::string_view text, std::size_t limit) {
    std::string scrubbed = to_utf8_text(text);
    if (may_hold_backend_noise(scrubbed)) scrubbed = remove_backend_noise(scrubbed);
    const auto& rules = redaction_rules();
    if (RE2::PartialMatch(scrubbed, any_rule_pattern())) {
        for (std::size_t i = 0; i < rules.size(); ++i) {
            RE2::GlobalReplace(&scrubbed, *rules[i],
                               re2::StringPiece(kRules[i].rewrite.data(), kRules[i].rewrite.size()));
        }
    }
    return cut(std::move(scrubbed), limit);
}

bool is_sensitive_key(std::string_view name) {
    return RE2::PartialMatch(name, sensitive_key_pattern());
}

// The name is judged before the value, so a sensitive name drops the field whatever it holds. The
// "error" check precedes the array check, so an array of that name becomes an error message.
// Objects under other names are dropped by scrub_value.
std::optional<Json> scrub_field(std::string_view name, const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (is_reserved(name)) return std::nullopt;
    if (is_sensitive_key(name)) return std::nullopt;
    if (name == "error") return normalise_error(value);
    if (value.is_array()) {
        Json kept = scrub_array(value);
        // Counted from the original size: 25 elements give "+5 items", even if some of the first
        // 20 were dropped.
        if (value.size() > kArrayElementLimit) {
            kept.push_back("+" + std::to_string(value.size() - kArrayElementLimit) + " items");
        }
        return kept;
    }
    return scrub_value(value);
}

std::optional<Json> scrub_value(const Json& value) {
    if (value.is_string()) return Json(scrub_text(value.get_ref<const std::string&>(), kFieldTextLimit));
    // A null can pass here only as an array element or in a direct call; scrub_field has already
    // dropped null fields.
    if (value.is_null() || value.is_number() || value.is_boolean()) return value;
    return std::nullopt;
}

Json scrub_array(const Json& array) {
    Json kept = Json::array();
    std::size_t taken = 0;
    for (const auto& element : array) {
        // Counts elements looked at, not kept, so nested arrays and objects use up places and the
        // result may be shorter than the limit.
        if (taken++ == kArrayElementLimit) break;
        if (auto value = scrub_value(element)) kept.push_back(std::move(*value));
    }
    return kept;
}

}  // namespace zantrove
