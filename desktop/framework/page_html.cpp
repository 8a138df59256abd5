/*
 * Places markup, such as a policy element, at the earliest fitting point of an HTML document by
 * scanning for tags rather than parsing. The search runs on a lowercased copy, and the offset it
 * finds is then used to cut the original text, so both must have the same length.
 */
#include "desktop/framework/page_html.hpp"

#include <algorithm>
#include <cctype>

namespace zantrove::framework {

namespace {

// Works byte by byte and keeps the length. The unsigned char parameter matters because tolower is
// undefined for negative values.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The position just after the tag `<name ...>` (name followed by blank, "/" or ">"), skipping comments.
std::size_t after_tag(const std::string& lowered, std::string_view name) {
    std::size_t at = 0;
    while ((at = lowered.find('<', at)) != std::string::npos) {
        if (lowered.compare(at, 4, "<!--") == 0) {
            // Moves to the comment's end, so a <head> inside a comment is not matched. An unclosed
            // comment swallows the rest, and the search finds nothing.
            at = lowered.find("-->", at);
            if (at == std::string::npos) return std::string::npos;
            continue;
        }
        std::size_t end_of_name = at + 1 + name.size();
        // The character after the name must end it: for "head", the text <header> has an "e" there
        // and is passed over.
        if (lowered.compare(at + 1, name.size(), name) == 0 && end_of_name < lowered.size() &&
            std::string_view(" \t\r\n/>").find(lowered[end_of_name]) != std::string_view::npos) {
            std::size_t close = lowered.find('>', at);
            return close == std::string::npos ? std::string::npos : close + 1;
        }
        ++at;
    }
    return std::string::npos;
}

}  // namespace

// One pass, so the & of an inserted entity is not escaped again. Single quotes stay as they are,
// which leaves 'self' in a policy readable.
std::string escape_attribute(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string policy_meta(std::string_view policy) {
    return "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escape_attribute(policy) + "\">";
}

std::string insert_at_head_start(std::string_view html, std::string_view markup) {
    const std::string lowered = lower(html);
    std::size_t at = after_tag(lowered, "head");
    if (at == std::string::npos) at = after_tag(lowered, "html");
    // The doctype must stay in front, since markup before it would put browsers into quirks mode.
    if (at == std::string::npos) at = after_tag(lowered, "!doctype");
    if (at == std::string::npos) at = 0;
    // For <HTML><HEAD><title> the offset is 12, so the markup lands between <HEAD> and <title>.
    std::string out(html.substr(0, at));
    out += markup;
    out += html.substr(at);
    return out;
}

}  // namespace zantrove::framework
