#pragma once

// Convex values and their JSON form.
//
// A Convex value is null, a 64-bit integer, a 64-bit float, a boolean, a string, bytes, an array or an object
// (fields ordered by name). In JSON, integers, special floats and bytes travel as single-key objects:
//
//   Int64 42      {"$integer": "KgAAAAAAAAA="}   base64 of the 8 little-endian two's-complement bytes
//   NaN           {"$float": "AAAAAAAA+H8="}     only NaN, the infinities and -0.0; other floats are JSON numbers
//   bytes         {"$bytes": "AQID"}
//
// Every plain JSON number reads as a 64-bit float.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "packages/base/src/json_value.hpp"

namespace zantrove {

class ConvexValue {
public:
    enum class Kind : std::uint8_t { null, integer, float64, boolean, string, bytes, array, object };
    using Bytes = std::vector<std::uint8_t>;
    using Array = std::vector<ConvexValue>;
    using Object = std::map<std::string, ConvexValue, std::less<>>;

    ConvexValue() = default;
    ConvexValue(std::nullptr_t) {}
    ConvexValue(bool value) : data_(value) {}
    ConvexValue(double value) : data_(value) {}
    ConvexValue(const char* text) : data_(std::string(text)) {}
    ConvexValue(std::string text) : data_(std::move(text)) {}
    ConvexValue(Bytes bytes) : data_(std::move(bytes)) {}
    ConvexValue(Array items) : data_(std::move(items)) {}
    ConvexValue(Object fields) : data_(std::move(fields)) {}
    // Plain ints would be ambiguous between a float and an integer: say which.
    ConvexValue(int) = delete;
    static ConvexValue integer(std::int64_t value);
    static ConvexValue float64(double value) { return ConvexValue(value); }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool is_null() const { return kind() == Kind::null; }

    // Accessors for a value of the matching kind; any other kind is a programming error (std::bad_variant_access).
    std::int64_t as_integer() const { return std::get<std::int64_t>(data_); }
    double as_float64() const { return std::get<double>(data_); }
    bool as_bool() const { return std::get<bool>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Bytes& as_bytes() const { return std::get<Bytes>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // Floats compare by their bits: NaN equals the same NaN, and -0.0 differs from 0.0.
    friend bool operator==(const ConvexValue& a, const ConvexValue& b);

private:
    std::variant<std::nullptr_t, std::int64_t, double, bool, std::string, Bytes, Array, Object> data_;
};

// A function's argument object: argument names to values, ordered by name.
using ConvexArgs = ConvexValue::Object;

// JSON to Convex value. Refuses (DecodeError) malformed or unknown special objects ("$set" and "$map" included),
// a "$float" that holds an ordinary number, field names that start with "$", are longer than 1024 characters, or
// are not ASCII without control characters, and nesting beyond json::kMaxDepth. Within one object a repeated key
// keeps its last value.
ConvexValue convex_from_json(const json::Value& value);

// Refuses (DecodeError) a field name that Convex does not allow (see convex_from_json).
void validate_convex_field_name(std::string_view name);

// Refuses (DecodeError) field names that Convex does not allow, at any depth (see convex_from_json).
void validate_convex_value(const ConvexValue& value);

// Convex value to JSON (cannot fail). Objects are written in field-name order.
json::Value convex_to_json(const ConvexValue& value);

// The base64 of a 64-bit number's 8 little-endian bytes (integers and timestamps on the wire), and back.
std::string encode_u64_base64(std::uint64_t bits);
// None unless the text is exactly 8 bytes of padded standard base64.
std::optional<std::uint64_t> decode_u64_base64(std::string_view text);

}  // namespace zantrove
