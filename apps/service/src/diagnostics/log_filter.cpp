/*
 * Turns a directive text into a level filter and answers whether a level and target pass it. parse
 * splits the text at commas, stores target directives in a list and a bare level in the fallback,
 * then sorts and deduplicates the list. enabled relies on that order, as it stops at the first
 * directive that covers the target.
 */
#include "apps/service/src/diagnostics/log_filter.hpp"

#include <algorithm>
#include <utility>

namespace zantrove::log {
namespace {

// Strips spaces and tabs only. A line break stays in the item and makes it fail to parse.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Parses a level word: outer nothing when it is not one, inner nothing for "off".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
    static constexpr std::pair<std::string_view, std::optional<Level>> kWords[] = {
        {"off", std::nullopt}, {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
    };
    const std::string word = lower(text);
    // For "off" the returned outer optional is filled and the inner one is empty, so callers can
    // tell it from an unknown word.
    for (const auto& [name, level] : kWords) {
        if (word == name) return level;
    }
    return std::nullopt;
}

bool valid_target(std::string_view target) {
    if (target.empty()) return false;
    return std::all_of(target.begin(), target.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.';
    });
}

// The match must end at a path boundary: "zantrove" covers "zantrove::net" but not
// "zantrove_desktop_lib".
bool covers(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) return false;
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view directives) {
    Filter filter;
    std::size_t start = 0;
    // The comparison is <= so that empty text still takes one pass; the last item sets start to
    // size + 1, which ends the loop. Empty items are skipped, so empty text gives a filter with
    // everything off.
    while (start <= directives.size()) {
        std::size_t end = directives.find(',', start);
        if (end == std::string_view::npos) end = directives.size();
        const std::string_view item = trim(directives.substr(start, end - start));
        start = end + 1;
        if (item.empty()) continue;
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) {
            // Level words are tried before targets, so a bare "debug" sets the fallback, while
            // "debug=info" names a target. A later bare level replaces an earlier one.
            if (const auto level = parse_level(item)) {
                filter.fallback_ = *level;
            } else if (valid_target(item)) {
                filter.directives_.push_back({std::string(item), Level::Trace});
            } else {
                return std::nullopt;
            }
            continue;
        }
        const std::string_view target = trim(item.substr(0, equals));
        const auto level = parse_level(trim(item.substr(equals + 1)));
        if (!valid_target(target) || !level) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
    }
    // Longest first; among equal targets the later directive wins.
    std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    // Equal targets can have others of the same length between them, so the whole rest of the list
    // is scanned. With "a=info,b=warn,a=debug" the first entry takes debug and the third is
    // erased; k-- then makes the loop revisit the slot that the erase refilled.
    for (std::size_t i = 0; i < filter.directives_.size(); ++i) {
        for (std::size_t k = i + 1; k < filter.directives_.size(); ++k) {
            if (filter.directives_[k].target == filter.directives_[i].target) {
                filter.directives_[i].level = filter.directives_[k].level;
                filter.directives_.erase(filter.directives_.begin() + static_cast<std::ptrdiff_t>(k--));
            }
        }
    }
    return filter;
}

Filter Filter::from_environment(const EnvLookup& environment, std::string_view variable, std::string_view fallback) {
    if (std::optional<std::string> value = environment(variable)) {
        if (auto parsed = parse(*value)) return *parsed;
    }
    // The fallback text must parse, because the result is dereferenced without a check.
    return *parse(fallback);
}

bool Filter::enabled(Level level, std::string_view target) const {
    for (const auto& directive : directives_) {
        // The first match decides even when it says off: with "zantrove=info,zantrove::net=off",
        // an error from zantrove::net::http is refused. Levels compare by enum order, so Error <=
        // Info passes.
        if (covers(directive.target, target)) return directive.level && level <= *directive.level;
    }
    return fallback_ && level <= *fallback_;
}

std::optional<Level> Filter::most_verbose() const {
    std::optional<Level> most = fallback_;
    for (const auto& directive : directives_) {
        if (directive.level && (!most || *directive.level > *most)) most = directive.level;
    }
    return most;
}

}  // namespace zantrove::log
