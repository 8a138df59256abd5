#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"

// Typed, strict decoding of JSON values.
//
// A type T becomes decodable by a free function found by argument-dependent lookup (declare it beside T):
//
//     void decode_json(const json::Value& value, T& out);
//
//     struct Billing { std::string plan; std::optional<double> seats; bool granted = false; };
//     void decode_json(const json::Value& value, Billing& out) {
//         json::read_record(value, "Billing", {json::field("plan", out.plan),      // required
//                                              json::field("seats", out.seats),    // optional: absent or null
//                                              json::field("granted", out.granted)});
//     }
//     auto billing = json::decode_text<Billing>(body);          // or json::decode<Billing>(value)
//
// Records are read field by field with read_record, enumerations with read_enum; decode<T> and decode_text<T> are
// the entry points. Every fault is a DecodeError with one of these texts (the found part names the JSON kind only,
// never the value), followed by " at line L column C" when the value was parsed from text (json::parse,
// decode_text) and not built or converted from nlohmann:
//
//     missing field `id`
//     duplicate field `id`
//     unknown field `readOnly`, expected `read_only` or `network_access`
//     unknown variant, expected `ask` or `ping`
//     invalid type: string, expected f64
//     invalid value: integer, expected u8
//     invalid length 6, expected struct WorkspaceView with 7 elements
//     invalid length 8, expected fewer elements in array
//     trailing characters at line 1 column 3            (from parse, see json_value.hpp)
namespace zantrove::json {

// -- fault texts, for decoders written by hand --
// `at` is the value whose position the text names (the object for a missing field, the array for a length).

DecodeError missing_field(std::string_view key, const Value* at = nullptr);
DecodeError duplicate_field(std::string_view key, const Value* at = nullptr);
// The unknown key shows escaped (see short_debug_text) and cut to its first 40 characters.
DecodeError unknown_field(std::string_view key, std::span<const std::string_view> expected, const Value* at = nullptr);
DecodeError unknown_variant(std::span<const std::string_view> expected, const Value* at = nullptr);
DecodeError invalid_type(const Value& found, std::string_view expected);
DecodeError invalid_value(const Value& found, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected, const Value* at = nullptr);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// -- entry points --

// Decodes a value as T (T must be default-constructible and have a decode_json).
template <typename T>
T decode(const Value& value);
template <typename T>
T decode(const nlohmann::ordered_json& value);
// Parses text strictly (json::parse) and decodes it as T.
template <typename T>
T decode_text(std::string_view text);

// -- built-in decoders --
// Expectations in their fault texts: "a boolean", "a string", "f64" (any number), "u8".."u64" and "i8".."i64"
// (integers in range; a fraction is an invalid type, an integer out of range an invalid value), "path string",
// "a sequence", "a map". std::optional takes null as no value. json::Value and nlohmann::ordered_json take any
// value (for nlohmann, a repeated key keeps its last value).

void decode_json(const Value& value, bool& out);
void decode_json(const Value& value, std::string& out);
void decode_json(const Value& value, double& out);
void decode_json(const Value& value, std::uint8_t& out);
void decode_json(const Value& value, std::uint16_t& out);
void decode_json(const Value& value, std::uint32_t& out);
void decode_json(const Value& value, std::uint64_t& out);
void decode_json(const Value& value, std::int8_t& out);
void decode_json(const Value& value, std::int16_t& out);
void decode_json(const Value& value, std::int32_t& out);
void decode_json(const Value& value, std::int64_t& out);
void decode_json(const Value& value, std::filesystem::path& out);
void decode_json(const Value& value, Value& out);
void decode_json(const Value& value, nlohmann::ordered_json& out);
template <typename T>
void decode_json(const Value& value, std::optional<T>& out);
template <typename T>
void decode_json(const Value& value, std::vector<T>& out);
// Objects as maps; a repeated key keeps its last value.
template <typename T>
void decode_json(const Value& value, std::map<std::string, T>& out);

// -- records --

struct RecordOptions {
    // Refuse keys the record does not name ("unknown field ..."); by default they are skipped with their values.
    bool deny_unknown_fields = false;
    // Accept the positional form: an array of the field values in declaration order.
    bool allow_positional = true;
    // Prefix of the record's expectation text: "struct UserView"; use "struct variant" for an alternative of a
    // tagged union ("struct variant LocalReply::Ok with 1 element").
    std::string_view kind = "struct";
};

// One field of a record: its key and where its value goes. Built by field() or field_or_default().
class Field {
public:
    enum class Presence : std::uint8_t { required, optional, defaulted };
    using Read = void (*)(const Value&, void*);
    using Clear = void (*)(void*);

    Field(std::string_view key, Presence presence, void* target, Read read, Clear clear)
        : key_(key), presence_(presence), target_(target), read_(read), clear_(clear) {}

    std::string_view key() const { return key_; }
    Presence presence() const { return presence_; }
    void read(const Value& value) const { read_(value, target_); }
    void clear() const {
        if (clear_) clear_(target_);
    }

private:
    std::string_view key_;
    Presence presence_;
    void* target_;
    Read read_;
    Clear clear_;
};

// A field that must be present. When the target is a std::optional, the field is optional instead: absent or
// null gives no value.
template <typename T>
Field field(std::string_view key, T& target);
// A field that may be absent: the target keeps the value it holds (its default). A present value is decoded as T,
// so null is refused unless T accepts it.
template <typename T>
Field field_or_default(std::string_view key, T& target);

// Reads a record named `name` from an object or, where allowed, from its positional form.
// Object: members are walked in order; a member naming a field is decoded at once (a repeated one is a duplicate
// field, even when both values agree), other members are skipped (or refused with deny_unknown_fields). Then the
// first required field never seen, in declaration order, is a missing field; optional fields never seen are reset.
// Array: element i is field i; a missing element is an invalid length unless that field and all after it have
// defaults; more elements than fields is an invalid length. Any other kind: invalid type, expected "struct name".
//
// A tagged union keyed by a member (such as a reply keyed by `status`) reads the same object twice: first a record
// with the tag alone, typed as an enumeration (missing, repeated, unknown or mistyped tags fail there), then the
// chosen alternative's fields with kind "struct variant"; each read skips the other's keys.
void read_record(const Value& value, std::string_view name, std::initializer_list<Field> fields,
                 const RecordOptions& options = {});

// -- enumerations --

template <typename E>
struct EnumEntry {
    std::string_view name;
    E value;
};

// Reads an enumeration from its string, or from an object with exactly one key naming the value and null as that
// key's value. An unknown name fails with "unknown variant, expected ..." listing the names in table order; any
// other kind is an invalid type whose expectation is "enum name". `table` is any range of EnumEntry<E>.
template <typename Table>
auto read_enum(const Value& value, std::string_view name, const Table& table);

// The string of an enumeration value in its table (empty when it is not listed).
template <typename Table, typename E>
std::string_view enum_name(const Table& table, E value);

// Index of the variant named by `value` among `names` (the non-template core of read_enum).
std::size_t read_variant_index(const Value& value, std::string_view name, std::span<const std::string_view> names);

// -- implementation of the templates --

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
void read_into(const Value& value, void* target) {
    decode_json(value, *static_cast<T*>(target));
}

template <typename T>
void clear_optional(void* target) {
    static_cast<T*>(target)->reset();
}

}  // namespace detail

template <typename T>
T decode(const Value& value) {
    T out{};
    decode_json(value, out);
    return out;
}

template <typename T>
T decode(const nlohmann::ordered_json& value) {
    return decode<T>(from_nlohmann(value));
}

template <typename T>
T decode_text(std::string_view text) {
    return decode<T>(parse(text));
}

template <typename T>
void decode_json(const Value& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return;
    }
    T inner{};
    decode_json(value, inner);
    out = std::move(inner);
}

template <typename T>
void decode_json(const Value& value, std::vector<T>& out) {
    if (!value.is_array()) throw invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) {
        T element{};
        decode_json(item, element);
        items.push_back(std::move(element));
    }
    out = std::move(items);
}

template <typename T>
void decode_json(const Value& value, std::map<std::string, T>& out) {
    if (!value.is_object()) throw invalid_type(value, "a map");
    std::map<std::string, T> entries;
    for (const auto& [key, item] : value.as_object()) {
        T element{};
        decode_json(item, element);
        entries.insert_or_assign(key, std::move(element));
    }
    out = std::move(entries);
}

template <typename T>
Field field(std::string_view key, T& target) {
    if constexpr (detail::IsOptional<T>::value) {
        return Field(key, Field::Presence::optional, &target, &detail::read_into<T>, &detail::clear_optional<T>);
    } else {
        return Field(key, Field::Presence::required, &target, &detail::read_into<T>, nullptr);
    }
}

template <typename T>
Field field_or_default(std::string_view key, T& target) {
    return Field(key, Field::Presence::defaulted, &target, &detail::read_into<T>, nullptr);
}

template <typename Table>
auto read_enum(const Value& value, std::string_view name, const Table& table) {
    std::vector<std::string_view> names;
    for (const auto& entry : table)
        names.push_back(entry.name);
    std::size_t index = read_variant_index(value, name, names);
    return std::next(std::begin(table), static_cast<std::ptrdiff_t>(index))->value;
}

template <typename Table, typename E>
std::string_view enum_name(const Table& table, E value) {
    for (const auto& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return {};
}

}  // namespace zantrove::json
