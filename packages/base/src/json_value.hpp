#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrove::json {

// The JSON kinds a parsed value can have. Integers keep their sign class: a number without fraction or exponent is
// unsigned when it is not negative and fits 64 bits, signed when it is negative and fits 64 bits; every other
// number is a 64-bit float.
enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

// Where a parsed value ended in its text (1-based; line 0 means unknown, as for values not parsed from text).
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// One parsed JSON value. Objects keep their members in input order, repeated keys included, so that readers can
// refuse a repeated field (see json_decode.hpp) and generic copies can keep the last value of a repeated key.
// A value parsed from text also knows its position, which fault texts about it name.
class Value {
public:
    using Array = std::vector<Value>;
    using Member = std::pair<std::string, Value>;
    using Object = std::vector<Member>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool value) : data_(value) {}
    Value(const char* text) : data_(std::string(text)) {}
    Value(std::string text) : data_(std::move(text)) {}
    Value(Array items) : data_(std::move(items)) {}
    Value(Object members) : data_(std::move(members)) {}
    static Value unsigned_integer(std::uint64_t number);
    static Value signed_integer(std::int64_t number);
    static Value floating(double number);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const;
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Accessors for a value of the matching kind; any other kind is a programming error (std::bad_variant_access).
    bool as_bool() const { return std::get<bool>(data_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
    std::int64_t as_signed() const { return std::get<std::int64_t>(data_); }
    double as_floating() const { return std::get<double>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // Any number converted to the nearest double (integers beyond 2^53 lose precision).
    double to_double() const;

    // The first member of an object with this key, or null when there is none (or this is not an object).
    const Value* find(std::string_view key) const;

    const Position& position() const { return position_; }
    void set_position(Position position) { position_ = position; }

    // Structural equality; objects compare member by member in order. Positions do not count.
    friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

private:
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
    Position position_;
};

// " at line L column C" for a value with a known position, else "".
std::string position_suffix(const Value& value);

// How a found value is named in fault texts: "null", "boolean", "integer", "floating point", "string", "sequence"
// or "map". Never the value itself: inputs can carry tokens.
std::string_view describe(const Value& value);

// Nesting deeper than this is refused by the parser and by the conversions below.
inline constexpr std::size_t kMaxDepth = 128;

// Parses text that must hold exactly one JSON value, preceded and followed by nothing but spaces, tabs, carriage
// returns and line feeds (a byte-order mark or a NUL byte is no exception). Strings must be valid UTF-8. Failures are
// DecodeError with texts such as "trailing characters at line 1 column 5" or "EOF while parsing an object at line 1
// column 9"; they never quote the input. Each value records the position just after it (for containers, after the
// closing bracket).
Value parse(std::string_view text);

// Conversions to and from nlohmann values. Going to nlohmann, a key repeated within one object keeps its last value
// at the position of its first occurrence.
Value from_nlohmann(const nlohmann::ordered_json& value);
Value from_nlohmann(const nlohmann::json& value);
nlohmann::ordered_json to_ordered_json(const Value& value);

// Turns a parsed value, in place, into the value that a copy through nlohmann (to_ordered_json, then from_nlohmann)
// gives, without the copies: within each object a repeated key keeps its last value at the place of its first
// occurrence, and no value keeps a position.
void make_generic(Value& value);

}  // namespace zantrove::json
