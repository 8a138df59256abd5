/*
 * Cuts a TOML text into statements and notes the byte range of each, of its key parts, its value
 * and the members of an inline table value. One cursor moves forward through the text: scan()
 * works from line start to line start and calls the key and value methods, which leave the cursor
 * past what they read, so the positions before and after a call give a span. Syntax is checked
 * only as far as finding these borders needs; a mismatch ends in fail(), which throws at the
 * cursor.
 */
#include "apps/service/src/setup/toml_layout.hpp"

#include <cstdint>

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove::setup {

namespace {

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Good for one scan: the cursor starts at the first byte and is not reset. The text must outlive
// the scanner, but the layout holds only offsets and its own strings.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    TomlLayout scan() {
        TomlLayout layout;
        // The first "\n" alone decides the line end; the check for > 0 keeps the look at the byte
        // before it inside the text.
        std::size_t first_line_end = text_.find('\n');
        if (first_line_end != std::string_view::npos && first_line_end > 0 && text_[first_line_end - 1] == '\r') {
            layout.newline = "\r\n";
        }
        // A UTF-8 byte order mark belongs to no statement: the first one begins at byte 3 at the
        // earliest.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        // Path of the latest header, empty until there is one, so pairs at the top of the text get
        // a table_depth of 0.
        std::vector<std::string> table;
        while (true) {
            // Taken before the spaces are skipped, so that the statement's lines include its
            // indentation.
            std::size_t line_start = pos_;
            skip_spaces();
            if (at_end()) break;
            if (skip_line_end()) continue;
            if (peek() == '#') {
                skip_comment();
                if (!at_end() && !skip_line_end()) fail();
                continue;
            }
            TomlStatement statement;
            statement.lines.begin = line_start;
            if (peek() == '[') {
                bool array = peek(1) == '[';
                pos_ += array ? 2 : 1;
                skip_spaces();
                statement.kind = array ? TomlStatement::Kind::array_header : TomlStatement::Kind::table_header;
                statement.key = scan_key();
                skip_spaces();
                expect(']');
                if (array) expect(']');
                statement.path = statement.key.parts;
                // Both kinds of header replace the path as a whole. Two [[a]] headers give the
                // same path; only their order in the list tells the elements apart.
                table = statement.path;
            } else {
                statement.key = scan_key();
                statement.path = table;
                // Under [a.b], the pair c.d = 1 gets the path a, b, c, d and a table_depth of 2.
                statement.path.insert(statement.path.end(), statement.key.parts.begin(), statement.key.parts.end());
                statement.table_depth = table.size();
                skip_spaces();
                expect('=');
                skip_spaces();
                statement.value.begin = pos_;
                statement.inline_table = scan_value();
                statement.value.end = pos_;
            }
            // Must run before lines.end is taken, so that the trailing comment and the line end
            // count as part of the statement.
            finish_line();
            statement.lines.end = pos_;
            layout.statements.push_back(std::move(statement));
        }
        return layout;
    }

private:
    [[noreturn]] void fail() const {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw DecodeError("unexpected TOML layout" + at_line_column(line, column));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Past the end this gives '\0', so callers can look ahead without a bounds check. A NUL byte
    // in the text looks the same, which is why loops over free content ask at_end() as well.
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

    void expect(char c) {
        if (peek() != c) fail();
        ++pos_;
    }

    void skip_spaces() {
        while (peek() == ' ' || peek() == '\t')
            ++pos_;
    }

    // A "\r" without "\n" is no line end: the cursor stays and the answer is false.
    bool skip_line_end() {
        if (peek() == '\n') {
            pos_ += 1;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            pos_ += 2;
            return true;
        }
        return false;
    }

    // Stops in front of the line end, which the caller still has to take.
    void skip_comment() {
        while (!at_end() && peek() != '\n' && !(peek() == '\r' && peek(1) == '\n'))
            ++pos_;
    }

    // Spaces, an optional comment and the line end (or the end of the text).
    void finish_line() {
        skip_spaces();
        if (peek() == '#') skip_comment();
        if (!at_end() && !skip_line_end()) fail();
    }

    // White space, line ends and comments between the elements of an array.
    void skip_array_space() {
        while (true) {
            skip_spaces();
            if (skip_line_end()) continue;
            if (peek() == '#') {
                skip_comment();
                continue;
            }
            return;
        }
    }

    // Parts and spans stay parallel, one span for each part, quotes included. For a . "b c" the
    // parts are a and b c, the spans [0, 1) and [4, 9). Spaces after the last part are skipped but
    // lie in no span.
    TomlKey scan_key() {
        TomlKey key;
        while (true) {
            TextSpan span{pos_, pos_};
            key.parts.push_back(scan_simple_key());
            span.end = pos_;
            key.spans.push_back(span);
            skip_spaces();
            if (peek() != '.') return key;
            ++pos_;
            skip_spaces();
        }
    }

    // Quoted parts are read whole, so a dot inside quotes does not split the key. A quoted key may
    // be empty, a bare one may not.
    std::string scan_simple_key() {
        if (peek() == '"') return scan_basic_string();
        if (peek() == '\'') return scan_literal_string();
        std::size_t start = pos_;
        while (is_bare_key_char(peek()))
            ++pos_;
        if (pos_ == start) fail();
        return std::string(text_.substr(start, pos_ - start));
    }

    // Takes exactly the given number of digits, at most 8 here, which just fill the 32 bits. 00E9
    // gives 14 * 16 + 9 = 233.
    std::uint32_t scan_hex(std::size_t digits) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const int digit = hex_digit_value(peek());
            if (digit < 0) fail();
            value = value * 16 + static_cast<std::uint32_t>(digit);
            ++pos_;
        }
        return value;
    }

    // A basic string on one line, decoded.
    std::string scan_basic_string() {
        expect('"');
        std::string out;
        while (true) {
            if (at_end() || peek() == '\n') fail();
            char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // At the end of the text the escape reads as '\0' and falls to the default case, which
            // fails.
            char escape = peek();
            ++pos_;
            switch (escape) {
                case 'b':
                    out += '\b';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case 'u':
                    append_utf8(out, scan_hex(4));
                    break;
                case 'U':
                    append_utf8(out, scan_hex(8));
                    break;
                default:
                    fail();
            }
        }
    }

    std::string scan_literal_string() {
        expect('\'');
        // Literal strings have no escapes, so the next quote is the closing one. If a line end
        // lies before it, the string was not closed on its own line.
        std::size_t end = text_.find('\'', pos_);
        if (end == std::string_view::npos) fail();
        std::string out(text_.substr(pos_, end - pos_));
        if (out.find('\n') != std::string::npos) fail();
        pos_ = end + 1;
        return out;
    }

    // A multi-line string whose delimiter is three `quote`s: ends at the first run of three or more of them (a run
    // of four or five holds one or two quotes of the content).
    void skip_multiline_string(char quote) {
        pos_ += 3;
        while (true) {
            if (at_end()) fail();
            char c = peek();
            // Only basic strings have escapes. Skipping two bytes keeps \" from counting towards
            // the closing run; if that passes the end of the text, at_end() still holds and the
            // scan fails.
            if (quote == '"' && c == '\\') {
                pos_ += 2;
                continue;
            }
            if (c == quote && peek(1) == quote && peek(2) == quote) {
                pos_ += 3;
                // In a run of five quotes the first three are taken above and two here. Which of
                // them are content does not matter, since only the end position is used.
                for (int extra = 0; extra < 2 && peek() == quote; ++extra)
                    ++pos_;
                return;
            }
            ++pos_;
        }
    }

    // Skips one value; answers the members of an inline table.
    std::optional<TomlInlineTable> scan_value() {
        // The first byte decides the kind of value. Nested values are scanned by recursion and
        // their members dropped: only a value that is itself an inline table returns them.
        char c = peek();
        if (c == '"') {
            if (peek(1) == '"' && peek(2) == '"') {
                skip_multiline_string('"');
            } else {
                scan_basic_string();
            }
        } else if (c == '\'') {
            if (peek(1) == '\'' && peek(2) == '\'') {
                skip_multiline_string('\'');
            } else {
                scan_literal_string();
            }
        } else if (c == '[') {
            ++pos_;
            // After a comma the loop starts again and accepts "]" at once, which allows a trailing
            // comma. Without a comma the cursor must be on "]", and the next round leaves the
            // loop.
            while (true) {
                skip_array_space();
                if (peek() == ']') break;
                scan_value();
                skip_array_space();
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                if (peek() != ']') fail();
            }
            ++pos_;
        } else if (c == '{') {
            return scan_inline_table();
        } else {
            scan_scalar();
        }
        return std::nullopt;
    }

    // For { a = 1 } at byte 0, open is 0, the member's span [2, 7) and close 8: spaces and commas
    // around members lie outside their spans. Between members only spaces and tabs are skipped,
    // and a key must follow each comma.
    TomlInlineTable scan_inline_table() {
        TomlInlineTable table;
        table.open = pos_;
        ++pos_;
        skip_spaces();
        if (peek() != '}') {
            while (true) {
                TomlInlineMember member;
                member.span.begin = pos_;
                member.key = scan_key();
                skip_spaces();
                expect('=');
                skip_spaces();
                scan_value();
                member.span.end = pos_;
                table.members.push_back(std::move(member));
                skip_spaces();
                if (peek() == '}') break;
                expect(',');
                skip_spaces();
            }
        }
        table.close = pos_;
        ++pos_;
        return table;
    }

    // Numbers, booleans, dates and times: up to the next delimiter. A date followed by a space and a time is one
    // value.
    void scan_scalar() {
        std::size_t start = pos_;
        auto is_end = [&](char c) {
            return c == '\0' || c == ' ' || c == '\t' || c == ',' || c == ']' || c == '}' || c == '#' || c == '\r' ||
                   c == '\n';
        };
        while (!is_end(peek()))
            ++pos_;
        std::string_view token = text_.substr(start, pos_ - start);
        // The length is tested first, so the two index reads stay inside the token. In 1979-05-27
        // 07:32:00 the space is followed by a digit and the time is taken too; in 1979-05-27 #
        // note the value ends after the date.
        bool is_date = token.size() == 10 && token[4] == '-' && token[7] == '-';
        if (is_date && peek() == ' ' && is_digit(peek(1))) {
            ++pos_;
            while (!is_end(peek()))
                ++pos_;
        }
        // Nothing was read, as in "a =" with no value. The token itself is not checked to be a
        // valid number, boolean or date.
        if (pos_ == start) fail();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

TomlLayout scan_toml_layout(std::string_view text) {
    return Scanner(text).scan();
}

}  // namespace zantrove::setup
