/*
 * Turns JSON text or nlohmann trees into Value trees, and Value trees back into nlohmann ones.
 * parse() runs DirectReader first, and when that gives up it reads the same text again through
 * nlohmann's SAX parser, where CountingIterator moves a shared Cursor and Builder stamps positions
 * from it. If that second reading stops too, Builder's record of where and why goes to
 * syntax_fault(), which words the error. Both readers keep repeated keys as separate members;
 * to_ordered_json() and make_generic() are where repeats collapse. Because a text may be answered
 * by either reader, a change to number kinds, depth or strictness has to be made in both.
 */
#include "packages/base/src/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"

namespace zantrove::json {

// The three number factories differ only in the C++ type they store in data_, so the parameter
// type must stay exact: a plain int passed on to data_ would not say which kind is meant.
Value Value::unsigned_integer(std::uint64_t number) {
    Value value;
    value.data_ = number;
    return value;
}

Value Value::signed_integer(std::int64_t number) {
    Value value;
    value.data_ = number;
    return value;
}

Value Value::floating(double number) {
    Value value;
    value.data_ = number;
    return value;
}

bool Value::is_number() const {
    Kind k = kind();
    return k == Kind::unsigned_integer || k == Kind::signed_integer || k == Kind::floating;
}

// Call it on numbers only: the default branch takes whatever is not an integer to be floating.
// Integers beyond 2^53 may be rounded to the nearest double.
double Value::to_double() const {
    switch (kind()) {
        case Kind::unsigned_integer:
            return static_cast<double>(as_unsigned());
        case Kind::signed_integer:
            return static_cast<double>(as_signed());
        default:
            return as_floating();
    }
}

// A linear search that returns the first member with the key, so with repeated keys the later ones
// are not reached. Null means either that the key is absent or that this is not an object. The
// pointer refers into this value and lasts only as long as the member list is left alone.
const Value* Value::find(std::string_view key) const {
    if (!is_object()) return nullptr;
    for (const auto& [name, value] : as_object()) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::string_view describe(const Value& value) {
    switch (value.kind()) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::unsigned_integer:
        // Both integer kinds share one word, so a fault text does not reveal the sign.
        case Kind::signed_integer:
            return "integer";
        case Kind::floating:
            return "floating point";
        case Kind::string:
            return "string";
        case Kind::array:
            return "sequence";
        case Kind::object:
            return "map";
    }
    return "value";
}

std::string position_suffix(const Value& value) {
    const auto& position = value.position();
    if (position.line == 0) return "";
    return at_line_column(position.line, position.column);
}

namespace {

using Sax = nlohmann::json_sax<nlohmann::ordered_json>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How far nlohmann's reader has come through the text.
struct Cursor {
    const char* next = nullptr;  // the next character it will read
    const char* line_start = nullptr;
    std::uint32_t line = 1;

    // Counts the bytes consumed on the current line, which is the 1-based column of the last one
    // read: after the four bytes of `{"a"` the column is 4, that of the closing quote.
    Position position() const { return Position{line, static_cast<std::uint32_t>(next - line_start)}; }
};

// Hands the text to nlohmann one character at a time and keeps the cursor up to date.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The cursor is held by pointer so that copies of the iterator, which nlohmann is free to
    // make, still report to the same one. The end iterator is compared but never advanced, so it
    // leaves the cursor untouched.
    CountingIterator(const char* at, Cursor* cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        // Tested before at_ moves on, while it still points at the character being consumed; the
        // new line starts just after the newline.
        if (*at_ == '\n') {
            ++cursor_->line;
            cursor_->line_start = at_ + 1;
        }
        ++at_;
        cursor_->next = at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_;
    Cursor* cursor_;
};

// Builds a Value tree from nlohmann's SAX events, keeping repeated keys and refusing deep nesting.
class Builder final : public Sax {
public:
    explicit Builder(const Cursor& cursor) : cursor_(cursor) {}

    bool null() override { return put(Value()); }
    bool boolean(bool value) override { return put(Value(value)); }
    // nlohmann reports non-negative integers as unsigned, so a signed zero can only be "-0", which is a float.
    bool number_integer(number_integer_t number) override {
        return put_number(number == 0 ? Value::floating(-0.0) : Value::signed_integer(number));
    }
    bool number_unsigned(number_unsigned_t number) override { return put_number(Value::unsigned_integer(number)); }
    bool number_float(number_float_t number, const string_t&) override { return put_number(Value::floating(number)); }
    bool string(string_t& text) override { return put(Value(std::move(text))); }
    bool binary(binary_t&) override { return false; }  // never produced by the JSON format
    bool start_object(std::size_t) override { return open(Value(Value::Object{})); }
    // One slot is enough even for nested objects: put_value() moves the key out when the member's
    // value starts, and an inner object is placed in its parent before its own first key arrives.
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Value::Array{})); }
    bool end_array() override { return close(); }
    // Copies the description, since the exception belongs to the caller. Returning false ends the
    // parse, and parse() picks up position and reason afterwards.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        position_ = position;
        reason_ = error.what();
        return false;
    }

    // Moves the tree out, so it is meant to be called once, after a successful parse.
    Value take() { return std::move(root_); }
    bool too_deep() const { return too_deep_; }
    std::size_t position() const { return position_; }
    const std::string& reason() const { return reason_; }
    // The kind of the innermost open container when the parser stopped, if any.
    std::optional<Kind> open_container() const {
        if (stack_.empty()) return std::nullopt;
        return stack_.back()->kind();
    }

private:
    // Places the value in the innermost open container, or as the root, and returns its address
    // inside the tree. The addresses on stack_ stay valid because an open container is the last
    // child of its parent, and the parent gets no further child, hence no reallocation, until that
    // container is closed.
    Value* put_value(Value value) {
        // For a container this is the place of its opening bracket, which close() later replaces.
        value.set_position(cursor_.position());
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Value& top = *stack_.back();
        if (top.is_array()) {
            top.as_array().push_back(std::move(value));
            return &top.as_array().back();
        }
        top.as_object().emplace_back(std::move(key_), std::move(value));
        return &top.as_object().back().second;
    }
    bool put(Value value) {
        put_value(std::move(value));
        return true;
    }
    // The reader has looked one character past a number unless the text ended there.
    bool put_number(Value value) {
        Value* placed = put_value(std::move(value));
        // At least one character of the number has been read, so looking one back stays inside the
        // text. In `[12]` the reader has already taken `]` when it reports 12: the cursor says
        // column 4, which becomes 3, the column of the digit 2. For the bare text `12` the last
        // character read is the 2 itself, and column 2 stands.
        char last = cursor_.next[-1];
        bool part_of_number =
            (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
        if (!part_of_number) {
            auto position = placed->position();
            --position.column;
            placed->set_position(position);
        }
        return true;
    }
    bool open(Value container) {
        // The stack holds the containers around the new one, so exactly kMaxDepth levels are
        // accepted. Stopping here produces no parse_error() call, which is why the flag is needed
        // to tell parse() the reason.
        if (stack_.size() >= kMaxDepth) {
            too_deep_ = true;
            return false;
        }
        // The pushed address is that of the placed value in the tree, not of the local parameter,
        // which is gone when this returns.
        stack_.push_back(put_value(std::move(container)));
        return true;
    }
    bool close() {
        // A finished container carries the position of its closing bracket: `[1]` ends up with
        // column 3, not 1.
        stack_.back()->set_position(cursor_.position());
        stack_.pop_back();
        return true;
    }

    // A live reference: the iterators advance the cursor while events arrive, so it must outlive
    // the builder and be the one they share.
    const Cursor& cursor_;
    Value root_;
    std::vector<Value*> stack_;
    std::string key_;
    bool too_deep_ = false;
    std::size_t position_ = 0;
    std::string reason_;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Names a syntax fault from nlohmann's own description without repeating any of its quoted input.
std::string syntax_fault(std::string_view text, std::size_t offset, std::string_view reason,
                         std::optional<Kind> open_container) {
    // The last significant character before the offending one tells a trailing comma apart.
    auto before = text.substr(0, std::min(offset, text.size()));
    // In `[1,]` the offset is 3 and the text before it is `[1,`, whose last significant character
    // is the comma; with `]` as the offending character this gives "trailing comma".
    auto last = before.find_last_not_of(" \t\r\n");
    bool after_comma = last != std::string_view::npos && before[last] == ',';
    char offending = offset < text.size() ? text[offset] : '\0';
    // Comes first because nlohmann appends this phrase to whatever it found after a complete
    // value, be it a bad literal or a bad number. The leading semicolon matters: "unexpected end
    // of input" also contains "expected end of input".
    if (contains(reason, "; expected end of input")) return "trailing characters";
    if (after_comma && (offending == ']' || offending == '}')) return "trailing comma";
    // nlohmann also ends the input at a NUL byte; only the real end of the text is an end of file here.
    bool at_end = offset >= text.size();
    if (at_end && (contains(reason, "unexpected end of input") || contains(reason, "missing closing quote"))) {
        // An unclosed string is named before the container around it, so `["ab` reports the string
        // and not the list.
        if (contains(reason, "invalid string")) return "EOF while parsing a string";
        if (!open_container) return "EOF while parsing a value";
        return *open_container == Kind::array ? "EOF while parsing a list" : "EOF while parsing an object";
    }
    // From here on the order of the tests carries meaning. nlohmann's text names both the lexical
    // fault and the construct being parsed, so the specific lexical causes are tried before the
    // general context.
    if (contains(reason, "control character"))
        return "control character (\\u0000-\\u001F) found while parsing a string";
    if (contains(reason, "surrogate")) return "lone leading surrogate in hex escape";
    if (contains(reason, "ill-formed UTF-8")) return "invalid unicode code point";
    if (contains(reason, "must be followed by 4 hex digits")) return "unexpected end of hex escape";
    if (contains(reason, "after backslash")) return "invalid escape";
    if (contains(reason, "invalid number")) return "invalid number";
    // Must precede the "parsing object" test below, which matches this text as well.
    if (contains(reason, "parsing object key")) return "key must be a string";
    if (contains(reason, "expected ':'")) return "expected `:`";
    if (contains(reason, "parsing object")) return "expected `,` or `}`";
    if (contains(reason, "parsing array")) return "expected `,` or `]`";
    // What remains is a token that cannot start a value outside the contexts named above.
    return "expected value";
}

// Turns a byte offset into a 1-based line and column. For an offset of 3 in "{", newline, space,
// "x", one newline lies before it, so the line is 2; the line starts at offset 2, so the column is
// 3 - 2 + 1 = 2. A newline at the offset itself still belongs to the line it ends.
std::string at_position(std::string_view text, std::size_t offset) {
    auto before = text.substr(0, std::min(offset, text.size()));
    std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    auto line_start = before.rfind('\n');
    std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return at_line_column(line, column);
}

// `depth` counts the containers around the value.
template <typename Json>
Value convert(const Json& value, std::size_t depth) {
    // Checked before descending, so the recursion is bounded. Scalars are still accepted at the
    // limit, as in the two text readers. The error has no position because there is no text to
    // point into.
    if (value.is_structured() && depth >= kMaxDepth) throw DecodeError("recursion limit exceeded");
    switch (value.type()) {
        case nlohmann::json::value_t::boolean:
            return Value(value.template get<bool>());
        case nlohmann::json::value_t::number_integer: {
            auto number = value.template get<std::int64_t>();
            // A tree built in code may store 5 as a signed integer while a parsed one stores it as
            // unsigned. Folding non-negative numbers into the unsigned kind makes both convert to
            // the same Value.
            return number >= 0 ? Value::unsigned_integer(static_cast<std::uint64_t>(number))
                               : Value::signed_integer(number);
        }
        case nlohmann::json::value_t::number_unsigned:
            return Value::unsigned_integer(value.template get<std::uint64_t>());
        case nlohmann::json::value_t::number_float:
            return Value::floating(value.template get<double>());
        case nlohmann::json::value_t::string:
            return Value(value.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            Value::Array items;
            items.reserve(value.size());
            for (const auto& item : value)
                items.push_back(convert(item, depth + 1));
            return Value(std::move(items));
        }
        case nlohmann::json::value_t::object: {
            Value::Object members;
            members.reserve(value.size());
            for (const auto& [key, item] : value.items())
                members.emplace_back(key, convert(item, depth + 1));
            return Value(std::move(members));
        }
        // JSON has no binary kind, so the bytes become an array of numbers from 0 to 255.
        case nlohmann::json::value_t::binary: {
            Value::Array items;
            for (auto byte : value.get_binary())
                items.push_back(Value::unsigned_integer(byte));
            return Value(std::move(items));
        }
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            break;
    }
    return Value();
}

// Reads valid JSON text straight into a Value tree, with the same values and positions as the reading through
// nlohmann's SAX parser, in a single pass without it. It gives up at the first byte it cannot read as part of a valid
// text, and at a number that is out of the range of a double: parse() then reads the text through nlohmann, which
// names the fault.
class DirectReader {
public:
    explicit DirectReader(std::string_view text)
        : at_(text.data()), end_(text.data() + text.size()), line_start_(text.data()) {}

    // An empty result is not yet an error, only a sign that this reader has no answer. The whole
    // text must be consumed: anything but white space after the value, a NUL byte included, also
    // ends here.
    std::optional<Value> read() {
        Value root;
        skip_space();
        if (!value(root, 0)) return std::nullopt;
        skip_space();
        if (at_ != end_) return std::nullopt;
        return root;
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Same convention as Cursor::position(): at_ is one past the last consumed byte, so the
    // difference is that byte's 1-based column. number() leaves the following character
    // unconsumed, so no correction is needed here.
    Position here() const { return Position{line_, static_cast<std::uint32_t>(at_ - line_start_)}; }
    bool at(char c) const { return at_ != end_ && *at_ == c; }

    // The one place that counts lines. That suffices because string() refuses raw control
    // characters, so a newline can only be consumed as white space between tokens.
    void skip_space() {
        for (; at_ != end_; ++at_) {
            const char c = *at_;
            if (c == '\n') {
                ++line_;
                line_start_ = at_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
        }
    }

    // `depth` counts the containers around the value.
    bool value(Value& out, std::size_t depth) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '{':
                return object(out, depth);
            case '[':
                return array(out, depth);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = Value(std::move(text));
                break;
            }
            case 't':
                if (!literal("true")) return false;
                out = Value(true);
                break;
            case 'f':
                if (!literal("false")) return false;
                out = Value(false);
                break;
            case 'n':
                if (!literal("null")) return false;
                out = Value();
                break;
            // Anything else can only be a number; number() refuses a byte that is neither a minus
            // nor a digit, which covers a stray `]` or letter too.
            default:
                if (!number(out)) return false;
                break;
        }
        out.set_position(here());
        return true;
    }

    // The length test keeps the comparison inside the text. What follows the word is not examined:
    // in `truex` the leftover x makes the caller fail, as it is no comma, bracket or end.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    bool array(Value& out, std::size_t depth) {
        if (depth >= kMaxDepth) return false;
        ++at_;
        out = Value(Value::Array{});
        // The reference stays good through the loop because `out` is not assigned again.
        Value::Array& items = out.as_array();
        skip_space();
        if (!at(']')) {
            for (;;) {
                // Each element is created first and then filled in place. The vector does not grow
                // while the nested call holds the reference, since that call works only inside the
                // element.
                items.emplace_back();
                if (!value(items.back(), depth + 1)) return false;
                skip_space();
                if (!at(',')) break;
                ++at_;
                // After a comma the loop demands another value, so `[1,]` fails when value() meets
                // the bracket.
                skip_space();
            }
            if (!at(']')) return false;
        }
        ++at_;
        out.set_position(here());
        return true;
    }

    bool object(Value& out, std::size_t depth) {
        if (depth >= kMaxDepth) return false;
        ++at_;
        out = Value(Value::Object{});
        Value::Object& members = out.as_object();
        skip_space();
        if (!at('}')) {
            for (;;) {
                // Required after a comma as well, which is how `{"a":1,}` is refused.
                if (!at('"')) return false;
                std::string key;
                if (!string(key)) return false;
                skip_space();
                if (!at(':')) return false;
                ++at_;
                skip_space();
                // Appended without looking for the same key, so repeats survive in text order and
                // decoders can report them.
                members.emplace_back(std::move(key), Value());
                if (!value(members.back().second, depth + 1)) return false;
                skip_space();
                if (!at(',')) break;
                ++at_;
                skip_space();
            }
            if (!at('}')) return false;
        }
        ++at_;
        out.set_position(here());
        return true;
    }

    // A string from its opening quote: no control characters, valid UTF-8, escapes with surrogate pairs whole.
    bool string(std::string& out) {
        ++at_;
        // Start of the stretch not yet copied. Plain bytes are appended in one piece, when an
        // escape or the closing quote ends the stretch.
        const char* run = at_;
        while (at_ != end_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out.append(run, at_);
                ++at_;
                return true;
            }
            if (c == '\\') {
                out.append(run, at_);
                ++at_;
                if (!escape(out)) return false;
                // The escape wrote its own result to `out`, so the next stretch begins after its
                // source characters.
                run = at_;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++at_;
            } else {
                const std::string_view rest(at_, static_cast<std::size_t>(end_ - at_));
                std::size_t bad = 0;
                const std::size_t length = utf8_sequence_length(rest, 0, bad);
                if (length == 0) return false;
                at_ += length;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    // Entered just past the backslash; appends the decoded character to `out`.
    bool escape(std::string& out) {
        if (at_ == end_) return false;
        const char c = *at_++;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out += c;
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        // A low surrogate has no meaning without a high one before it.
        if (code >= 0xDC00 && code <= 0xDFFF) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    // Accumulates into `code`, so the caller must pass 0. The digits 0041 give 0, 0, 4 and then 4
    // * 16 + 1 = 65.
    bool hex4(std::uint32_t& code) {
        if (end_ - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(*at_++);
            if (digit < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    void skip_digits() {
        while (at_ != end_ && is_digit(*at_))
            ++at_;
    }

    // The kinds as nlohmann gives them: an integer that fits 64 bits keeps its sign class ("-0" is a float), any
    // other number is a double.
    bool number(Value& out) {
        const char* start = at_;
        if (at('-')) ++at_;
        // A leading zero stands alone. For `01` this reads the 0 and leaves the 1, which the
        // caller then refuses.
        if (at('0')) {
            ++at_;
        } else if (at_ != end_ && is_digit(*at_)) {
            skip_digits();
        } else {
            return false;
        }
        bool integer = true;
        if (at('.')) {
            integer = false;
            ++at_;
            // JSON wants a digit after the point, so `1.` is refused here, where from_chars would
            // accept it.
            if (at_ == end_ || !is_digit(*at_)) return false;
            skip_digits();
        }
        if (at('e') || at('E')) {
            integer = false;
            ++at_;
            if (at('+') || at('-')) ++at_;
            if (at_ == end_ || !is_digit(*at_)) return false;
            skip_digits();
        }
        if (integer) {
            if (*start == '-') {
                std::int64_t number = 0;
                // A number too large for the type reports an error and falls through to the double
                // below, as -9223372036854775809 does.
                if (std::from_chars(start, at_, number).ec == std::errc()) {
                    out = number == 0 ? Value::floating(-0.0) : Value::signed_integer(number);
                    return true;
                }
            } else {
                std::uint64_t number = 0;
                // 18446744073709551615 still fits; one more falls through and becomes a double.
                if (std::from_chars(start, at_, number).ec == std::errc()) {
                    out = Value::unsigned_integer(number);
                    return true;
                }
            }
        }
        double number = 0;
        if (std::from_chars(start, at_, number).ec != std::errc()) return false;
        out = Value::floating(number);
        return true;
    }

    const char* at_;
    const char* end_;
    const char* line_start_;
    std::uint32_t line_ = 1;
};

}  // namespace

Value parse(std::string_view text) {
    // nlohmann skips a leading byte-order mark; JSON texts here allow only white space around the value.
    if (text.starts_with(kByteOrderMark)) throw DecodeError("expected value" + at_line_column(1, 1));
    if (auto value = DirectReader(text).read()) return std::move(*value);
    // Starts again at the first byte, as nothing DirectReader consumed carries over.
    Cursor cursor{text.data(), text.data(), 1};
    Builder builder(cursor);
    bool ok = nlohmann::ordered_json::sax_parse(CountingIterator(text.data(), &cursor),
                                                CountingIterator(text.data() + text.size(), &cursor), &builder,
                                                nlohmann::ordered_json::input_format_t::json, true);
    if (ok) {
        // nlohmann stops at a NUL byte as at the end of the text: whatever follows it was never read.
        if (auto nul = text.find('\0'); nul != std::string_view::npos) {
            // A raw NUL inside a string is refused as a control character, so one found in an
            // accepted text lies after the value.
            throw DecodeError("trailing characters" + at_position(text, nul));
        }
        return builder.take();
    }
    // Must be asked before wording a syntax fault: a depth stop leaves the builder's reason empty
    // and its position 0. The cursor stands on the bracket that went one level too deep.
    if (builder.too_deep()) {
        auto position = cursor.position();
        throw DecodeError("recursion limit exceeded" + at_line_column(position.line, position.column));
    }
    // nlohmann counts the offending character as read.
    std::size_t offset = builder.position() > 0 ? builder.position() - 1 : 0;
    throw DecodeError(syntax_fault(text, offset, builder.reason(), builder.open_container()) +
                      at_position(text, offset));
}

Value from_nlohmann(const nlohmann::ordered_json& value) {
    return convert(value, 0);
}

// nlohmann::json keeps objects sorted by key, so the members arrive in key order, whereas the
// ordered overload keeps insertion order.
Value from_nlohmann(const nlohmann::json& value) {
    return convert(value, 0);
}

// Positions are dropped, and a repeated key ends up once, at its first place with its last value:
// a:1, b:2, a:3 becomes a:3, b:2.
nlohmann::ordered_json to_ordered_json(const Value& value) {
    switch (value.kind()) {
        case Kind::null:
            return nullptr;
        case Kind::boolean:
            return value.as_bool();
        case Kind::unsigned_integer:
            return value.as_unsigned();
        case Kind::signed_integer:
            return value.as_signed();
        case Kind::floating:
            return value.as_floating();
        case Kind::string:
            return value.as_string();
        case Kind::array: {
            auto out = nlohmann::ordered_json::array();
            for (const auto& item : value.as_array())
                out.push_back(to_ordered_json(item));
            return out;
        }
        case Kind::object: {
            // nlohmann looks a key up member by member; an index of the keys placed so far keeps wide objects
            // linear.
            auto out = nlohmann::ordered_json::object();
            auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
            const auto& items = value.as_object();
            members.reserve(items.size());
            // The views point at the keys inside `value`, which is not modified here and outlives
            // the index.
            std::unordered_map<std::string_view, std::size_t> placed;
            placed.reserve(items.size());
            for (const auto& [key, item] : items) {
                auto [at, added] = placed.try_emplace(key, members.size());
                if (added) {
                    // Calls the underlying vector directly, bypassing the ordered map's own
                    // emplace with its search through the members. This is sound only because
                    // `placed` has just shown the key to be new.
                    members.Container::emplace_back(key, to_ordered_json(item));
                } else {
                    // The vector's operator[] takes an index; the ordered map's own would take a
                    // key.
                    members.Container::operator[](at->second).second = to_ordered_json(item);
                }
            }
            return out;
        }
    }
    return nullptr;
}

// Clears positions and collapses repeated keys in place, through the whole tree. Children are
// handled before their parent, so members can then be moved without another visit.
void make_generic(Value& value) {
    value.set_position({});
    if (value.is_array()) {
        for (Value& item : value.as_array())
            make_generic(item);
        return;
    }
    if (!value.is_object()) return;
    Value::Object& members = value.as_object();
    for (auto& [key, item] : members)
        make_generic(item);
    // Most objects repeat no key: look for one before rebuilding anything. Small objects are searched pair by pair,
    // which costs less than an index.
    constexpr std::size_t kSmallObject = 16;
    std::unordered_map<std::string_view, std::size_t> placed;
    bool repeated = false;
    if (members.size() <= kSmallObject) {
        // Starts at 1 because the first member has nothing before it, which also covers empty
        // objects. At 16 members this is at most 120 comparisons.
        for (std::size_t i = 1; i < members.size() && !repeated; ++i) {
            for (std::size_t j = 0; j < i && !repeated; ++j)
                repeated = members[i].first == members[j].first;
        }
    } else {
        placed.reserve(members.size());
        for (std::size_t i = 0; i < members.size() && !repeated; ++i)
            repeated = !placed.try_emplace(members[i].first, i).second;
    }
    if (!repeated) return;
    // After the indexed search the views refer to keys in `members`, which the loop below moves
    // away, so the index is rebuilt over the keys in `kept`.
    placed.clear();
    Value::Object kept;
    kept.reserve(members.size());
    for (auto& member : members) {
        const auto at = placed.find(member.first);
        if (at == placed.end()) {
            kept.push_back(std::move(member));
            // Uses the key at its new place, since `member.first` has just been moved from.
            placed.emplace(kept.back().first, kept.size() - 1);  // `kept` never reallocates: its keys stay put
        } else {
            // With a:1, b:2, a:3 the third member finds index 0, so the result is a:3, b:2, the
            // same rule as in to_ordered_json().
            kept[at->second].second = std::move(member.second);
        }
    }
    members = std::move(kept);
}

}  // namespace zantrove::json
