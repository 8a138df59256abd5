/*
 * Turns parsed JSON values into C++ values and words the failures. read_record matches an object
 * by key or an array by position against a list of fields and lets each Field read its item; the
 * decode_json overloads check the kind of a value and then store it; read_variant_index maps a
 * name to its position in a list. The functions that build a DecodeError return it, so the caller
 * must throw it. Decoding stops at the first failure, which can leave earlier fields of a record
 * already written.
 */
#include "packages/base/src/json_decode.hpp"

#include <limits>

#include "packages/base/src/text.hpp"

namespace zantrove::json {

namespace {

// How much of an unknown key a fault text shows.
constexpr std::size_t kShownKeyCharacters = 40;

// Gives the position part of a message, or nothing for a null `at`, so the error builders can be
// used without a value at hand.
std::string where(const Value* at) {
    return at == nullptr ? std::string() : position_suffix(*at);
}

std::string quoted(std::string_view name) {
    std::string out = "`";
    out += name;
    out += '`';
    return out;
}

// Integers: any JSON integer within the target's range. A fraction is another type; an integer out of range is a
// wrong value.
template <typename Int>
Int read_integer(const Value& value, std::string_view expected) {
    switch (value.kind()) {
        case Kind::unsigned_integer: {
            auto number = value.as_unsigned();
            // Compared as 64-bit unsigned, so narrowing happens after the range is known: for u8,
            // 300 is above 255 and is refused instead of becoming 44.
            if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
                throw invalid_value(value, expected);
            }
            return static_cast<Int>(number);
        }
        case Kind::signed_integer: {
            auto number = value.as_signed();
            // An unsigned target refuses this kind without looking at the number.
            if constexpr (std::is_unsigned_v<Int>) {
                throw invalid_value(value, expected);
            } else {
                // The lower bound is the one tested, so this branch relies on signed_integer
                // values being negative. For i8, -129 is below -128 and is refused.
                if (number < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
                    throw invalid_value(value, expected);
                }
                return static_cast<Int>(number);
            }
        }
        default:
            throw invalid_type(value, expected);
    }
}

// Words the expected shape with the right plural: "struct", "Point" and 2 give "struct Point with
// 2 elements".
std::string with_elements(std::string_view kind, std::string_view name, std::size_t count) {
    std::string out(kind);
    out += ' ';
    out += name;
    out += " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
    return out;
}

// Item i belongs to field i, so the order of the field list is part of the accepted format:
// reordering it changes what existing arrays mean.
void read_positional(const Value& array, std::string_view name, std::initializer_list<Field> fields,
                     const RecordOptions& options) {
    const auto& items = array.as_array();
    std::size_t index = 0;
    for (const auto& field : fields) {
        if (index < items.size()) {
            // A null item is still an item and goes to the field's read; it does not count as
            // absent.
            field.read(items[index]);
        } else if (field.presence() != Field::Presence::defaulted) {
            // Here an optional field is as necessary as a required one; a short array may leave
            // out defaulted fields alone. The length reported is the position of the field that
            // found no item.
            throw invalid_length(index, with_elements(options.kind, name, fields.size()), &array);
        }
        ++index;
    }
    // Tested after the loop, so surplus items are reported once the listed fields have been read
    // successfully.
    if (items.size() > fields.size()) throw invalid_length(items.size(), "fewer elements in array", &array);
}

void read_members(const Value& object, std::initializer_list<Field> fields, const RecordOptions& options) {
    // Runs parallel to the field list: seen[i] tells whether field i had a key in the object. Both
    // loops below count `index` along with the fields to keep the two in step.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, item] : object.as_object()) {
        std::size_t index = 0;
        const Field* match = nullptr;
        for (const auto& field : fields) {
            if (field.key() == key) {
                match = &field;
                // The break leaves `index` at the matching field; it equals the number of fields
                // when nothing matched, and must not be used on `seen` then.
                break;
            }
            ++index;
        }
        if (match == nullptr) {
            if (options.deny_unknown_fields) {
                std::vector<std::string_view> names;
                for (const auto& field : fields)
                    names.push_back(field.key());
                throw unknown_field(key, names, &item);
            }
            continue;
        }
        // Tested before the read, so a repeated key fails instead of overwriting the first value.
        if (seen[index]) throw duplicate_field(key, &item);
        seen[index] = true;
        match->read(item);
    }
    // Absent fields are handled after all members were read, so a malformed member is reported
    // ahead of a missing field. Among the missing ones, the first required field in list order is
    // named.
    std::size_t index = 0;
    for (const auto& field : fields) {
        if (!seen[index]) {
            switch (field.presence()) {
                case Field::Presence::required:
                    throw missing_field(field.key(), &object);
                case Field::Presence::optional:
                    // Clearing removes whatever the target held before, so a reused object does
                    // not keep an old value.
                    field.clear();
                    break;
                case Field::Presence::defaulted:
                    // The target keeps the value it had before the call, which serves as the
                    // default; the caller must have set it.
                    break;
            }
        }
        ++index;
    }
}

}  // namespace

// Words the choices by their number: none gives "nothing", two give "`a` or `b`", three give "one
// of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
    switch (names.size()) {
        case 0:
            return "nothing";
        case 1:
            return quoted(names[0]);
        case 2:
            return quoted(names[0]) + " or " + quoted(names[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i > 0) out += ", ";
                out += quoted(names[i]);
            }
            return out;
        }
    }
}

DecodeError missing_field(std::string_view key, const Value* at) {
    return DecodeError("missing field " + quoted(key) + where(at));
}

DecodeError duplicate_field(std::string_view key, const Value* at) {
    return DecodeError("duplicate field " + quoted(key) + where(at));
}

DecodeError unknown_field(std::string_view key, std::span<const std::string_view> expected, const Value* at) {
    // The key comes from the input: only a short, escaped form of it goes into a message that logs and pages show.
    const std::string key_text = short_debug_text(key, kShownKeyCharacters);
    const std::string shown = quoted(std::string_view(key_text));
    if (expected.empty()) return DecodeError("unknown field " + shown + ", there are no fields" + where(at));
    return DecodeError("unknown field " + shown + ", expected " + one_of(expected) + where(at));
}

// Unlike unknown_field, this does not show the text that was refused; the message has the accepted
// names and the position.
DecodeError unknown_variant(std::span<const std::string_view> expected, const Value* at) {
    if (expected.empty()) return DecodeError("unknown variant, there are no variants" + where(at));
    return DecodeError("unknown variant, expected " + one_of(expected) + where(at));
}

// For a value of the wrong kind, such as a string where a number belongs; invalid_value is for the
// right kind with unacceptable content.
DecodeError invalid_type(const Value& found, std::string_view expected) {
    std::string message = "invalid type: ";
    message += describe(found);
    message += ", expected ";
    message += expected;
    message += position_suffix(found);
    return DecodeError(std::move(message));
}

DecodeError invalid_value(const Value& found, std::string_view expected) {
    std::string message = "invalid value: ";
    message += describe(found);
    message += ", expected ";
    message += expected;
    message += position_suffix(found);
    return DecodeError(std::move(message));
}

DecodeError invalid_length(std::size_t length, std::string_view expected, const Value* at) {
    std::string message = "invalid length " + std::to_string(length) + ", expected ";
    message += expected;
    message += where(at);
    return DecodeError(std::move(message));
}

// Like the overloads below, this assigns after the check, so a value of the wrong kind leaves
// `out` unchanged.
void decode_json(const Value& value, bool& out) {
    if (!value.is_bool()) throw invalid_type(value, "a boolean");
    out = value.as_bool();
}

void decode_json(const Value& value, std::string& out) {
    if (!value.is_string()) throw invalid_type(value, "a string");
    out = value.as_string();
}

void decode_json(const Value& value, double& out) {
    if (!value.is_number()) throw invalid_type(value, "f64");
    out = value.to_double();
}

// The integer overloads differ in target type and in the type name shown in the message;
// read_integer does the range check.
void decode_json(const Value& value, std::uint8_t& out) {
    out = read_integer<std::uint8_t>(value, "u8");
}
void decode_json(const Value& value, std::uint16_t& out) {
    out = read_integer<std::uint16_t>(value, "u16");
}
void decode_json(const Value& value, std::uint32_t& out) {
    out = read_integer<std::uint32_t>(value, "u32");
}
void decode_json(const Value& value, std::uint64_t& out) {
    out = read_integer<std::uint64_t>(value, "u64");
}
void decode_json(const Value& value, std::int8_t& out) {
    out = read_integer<std::int8_t>(value, "i8");
}
void decode_json(const Value& value, std::int16_t& out) {
    out = read_integer<std::int16_t>(value, "i16");
}
void decode_json(const Value& value, std::int32_t& out) {
    out = read_integer<std::int32_t>(value, "i32");
}
void decode_json(const Value& value, std::int64_t& out) {
    out = read_integer<std::int64_t>(value, "i64");
}

void decode_json(const Value& value, std::filesystem::path& out) {
    if (!value.is_string()) throw invalid_type(value, "path string");
    out = std::filesystem::path(value.as_string());
}

// Takes a value of any kind as it is, for targets that postpone their decoding.
void decode_json(const Value& value, Value& out) {
    out = value;
}

void decode_json(const Value& value, nlohmann::ordered_json& out) {
    out = to_ordered_json(value);
}

void read_record(const Value& value, std::string_view name, std::initializer_list<Field> fields,
                 const RecordOptions& options) {
    if (value.is_object()) {
        read_members(value, fields, options);
    } else if (value.is_array() && options.allow_positional) {
        read_positional(value, name, fields, options);
    } else {
        std::string expected(options.kind);
        expected += ' ';
        expected += name;
        throw invalid_type(value, expected);
    }
}

// Accepts "name" or {"name": null} and returns the position in `names`, so the caller must keep
// that list in the order its own mapping expects.
std::size_t read_variant_index(const Value& value, std::string_view name, std::span<const std::string_view> names) {
    auto index_of = [&](const std::string& text, const Value& at) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == text) return i;
        }
        throw unknown_variant(names, &at);
    };
    if (value.is_string()) return index_of(value.as_string(), value);
    if (value.is_object()) {
        const auto& members = value.as_object();
        // Refuses an empty object too, which must happen before front() is called.
        if (members.size() != 1) throw invalid_value(value, "map with a single key");
        // The name is looked up before its content is checked, so {"other": 1} with an unlisted
        // name fails as an unknown variant, while a listed name with 1 fails as a wrong type.
        std::size_t index = index_of(members.front().first, members.front().second);
        if (!members.front().second.is_null()) throw invalid_type(members.front().second, "unit variant");
        return index;
    }
    std::string expected = "enum ";
    expected += name;
    throw invalid_type(value, expected);
}

}  // namespace zantrove::json
