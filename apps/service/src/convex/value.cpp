/*
 * Converts between Convex values and JSON and enforces the naming rules for fields. from_json
 * walks the JSON tree with a depth counter and picks out single-key objects whose key starts with
 * "$"; convex_to_json walks the other way and wraps such values through special. Integers and
 * special floats cross as 64-bit patterns, moved unchanged by encode_u64_base64 and
 * decode_u64_base64. check_field_name serves parsing and both public validators, but
 * convex_to_json does not call it, so names in a value built in code are checked only if a
 * validator is run.
 */
#include "apps/service/src/convex/value.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "packages/base/src/base64.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

namespace {

constexpr std::size_t kMaxFieldNameLength = 1024;

void check_field_name(std::string_view name) {
    if (!name.empty() && name.front() == '$') {
        throw DecodeError("Field name `" + std::string(name) + "` starts with a `$`, which is reserved.");
    }
    if (name.size() > kMaxFieldNameLength) {
        throw DecodeError("A field name is longer than 1024 characters.");
    }
    for (char c : name) {
        // char may be signed, so the cast comes first: a UTF-8 byte such as 0xC3 could otherwise
        // be negative. Space (0x20) to "~" (0x7E) pass, DEL (0x7F) does not. An empty name passes
        // all the checks.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            throw DecodeError("A field name holds a character that is not printable ASCII.");
        }
    }
}

std::uint64_t special_bits(const json::Value& text, std::string_view key) {
    if (!text.is_string()) throw DecodeError("Malformed " + std::string(key) + " field: expected a string.");
    auto bits = decode_u64_base64(text.as_string());
    if (!bits) throw DecodeError("Malformed " + std::string(key) + " field: expected base64 of 8 bytes.");
    return *bits;
}

ConvexValue from_json(const json::Value& value, std::size_t depth) {
    // The root has depth 0, so a value at depth json::kMaxDepth still passes and the next level
    // throws. This bounds the recursion.
    if (depth > json::kMaxDepth) throw DecodeError("The value is nested too deeply.");
    switch (value.kind()) {
        case json::Kind::null:
            return ConvexValue();
        case json::Kind::boolean:
            return ConvexValue(value.as_bool());
        case json::Kind::unsigned_integer:
        case json::Kind::signed_integer:
        case json::Kind::floating:
            // JSON integers become floats here, and those beyond 2^53 may be rounded:
            // 9007199254740993 has no exact double. An exact 64-bit integer has to arrive as
            // "$integer".
            return ConvexValue(value.to_double());
        case json::Kind::string:
            return ConvexValue(value.as_string());
        case json::Kind::array: {
            ConvexValue::Array items;
            items.reserve(value.as_array().size());
            for (const auto& item : value.as_array())
                items.push_back(from_json(item, depth + 1));
            return ConvexValue(std::move(items));
        }
        case json::Kind::object:
            break;
    }
    const auto& members = value.as_object();
    // Only a sole member makes a special object. {"$integer": "KgAAAAAAAAA=", "a": 1} falls
    // through to the field loop, where check_field_name refuses the "$" key.
    if (members.size() == 1 && !members.front().first.empty() && members.front().first.front() == '$') {
        const auto& [key, inner] = members.front();
        if (key == "$integer") return ConvexValue::integer(std::bit_cast<std::int64_t>(special_bits(inner, key)));
        if (key == "$float") {
            double number = std::bit_cast<double>(special_bits(inner, key));
            // -0.0 equals 0.0, so the sign bit has to tell them apart. Refusing ordinary numbers
            // gives each float one JSON form: 1.5 must come as 1.5, not wrapped.
            if (std::isfinite(number) && !(number == 0.0 && std::signbit(number))) {
                throw DecodeError("A $float field holds an ordinary number; it must be a plain JSON number.");
            }
            return ConvexValue(number);
        }
        if (key == "$bytes") {
            if (!inner.is_string()) throw DecodeError("Malformed $bytes field: expected a string.");
            auto bytes = base64_decode(inner.as_string());
            if (!bytes) throw DecodeError("Malformed $bytes field: expected padded base64.");
            return ConvexValue(std::move(*bytes));
        }
        if (key == "$set" || key == "$map") {
            throw DecodeError("Received a " + std::string(key == "$set" ? "Set" : "Map") +
                              ", which is not a supported Convex type.");
        }
        check_field_name(key);  // refuses it
    }
    ConvexValue::Object fields;
    for (const auto& [key, inner] : members) {
        check_field_name(key);
        fields.insert_or_assign(key, from_json(inner, depth + 1));
    }
    return ConvexValue(std::move(fields));
}

json::Value special(std::string_view key, std::string text) {
    json::Value::Object members;
    members.emplace_back(std::string(key), json::Value(std::move(text)));
    return json::Value(std::move(members));
}

}  // namespace

// Sets the variant directly, since no constructor takes a 64-bit integer.
ConvexValue ConvexValue::integer(std::int64_t value) {
    ConvexValue result;
    result.data_ = value;
    return result;
}

bool operator==(const ConvexValue& a, const ConvexValue& b) {
    // Kinds are compared before contents, so integer 1 and float 1.0 are unequal.
    if (a.kind() != b.kind()) return false;
    if (a.kind() == ConvexValue::Kind::float64) {
        return std::bit_cast<std::uint64_t>(a.as_float64()) == std::bit_cast<std::uint64_t>(b.as_float64());
    }
    // Vectors and maps compare their elements with this same operator, so the bit rule for floats
    // holds at any depth.
    if (a.kind() == ConvexValue::Kind::array) return a.as_array() == b.as_array();
    if (a.kind() == ConvexValue::Kind::object) return a.as_object() == b.as_object();
    return a.data_ == b.data_;
}

void validate_convex_value(const ConvexValue& value) {
    if (value.kind() == ConvexValue::Kind::array) {
        for (const auto& item : value.as_array())
            validate_convex_value(item);
    } else if (value.kind() == ConvexValue::Kind::object) {
        for (const auto& [key, item] : value.as_object()) {
            check_field_name(key);
            validate_convex_value(item);
        }
    }
}

void validate_convex_field_name(std::string_view name) {
    check_field_name(name);
}

ConvexValue convex_from_json(const json::Value& value) {
    return from_json(value, 0);
}

json::Value convex_to_json(const ConvexValue& value) {
    switch (value.kind()) {
        case ConvexValue::Kind::null:
            return json::Value();
        case ConvexValue::Kind::integer:
            return special("$integer", encode_u64_base64(std::bit_cast<std::uint64_t>(value.as_integer())));
        case ConvexValue::Kind::float64: {
            double number = value.as_float64();
            // The same test as for "$float" in from_json. The two must change together, or a float
            // written here could be refused when read back.
            if (std::isfinite(number) && !(number == 0.0 && std::signbit(number))) {
                return json::Value::floating(number);
            }
            return special("$float", encode_u64_base64(std::bit_cast<std::uint64_t>(number)));
        }
        case ConvexValue::Kind::boolean:
            return json::Value(value.as_bool());
        case ConvexValue::Kind::string:
            return json::Value(value.as_string());
        case ConvexValue::Kind::bytes:
            return special("$bytes", base64_encode(value.as_bytes()));
        case ConvexValue::Kind::array: {
            json::Value::Array items;
            items.reserve(value.as_array().size());
            for (const auto& item : value.as_array())
                items.push_back(convex_to_json(item));
            return json::Value(std::move(items));
        }
        case ConvexValue::Kind::object: {
            json::Value::Object members;
            members.reserve(value.as_object().size());
            for (const auto& [key, item] : value.as_object())
                members.emplace_back(key, convex_to_json(item));
            return json::Value(std::move(members));
        }
    }
    return json::Value();
}

std::string encode_u64_base64(std::uint64_t bits) {
    std::uint8_t bytes[8];
    // Shifting fixes the order as low byte first on any platform: 258 (0x0102) gives the bytes 02
    // 01 and then six zeros.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return base64_encode(bytes);
}

std::optional<std::uint64_t> decode_u64_base64(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != 8) return std::nullopt;
    std::uint64_t bits = 0;
    // Starts at the last byte because it is the most significant: for 02 01 and six zeros, bits is
    // 1 after i = 1 and (1 << 8) | 2 = 258 after i = 0.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | (*bytes)[static_cast<std::size_t>(i)];
    return bits;
}

}  // namespace zantrove
