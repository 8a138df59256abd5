/*
 * Checks the JSON reader and writer, from raw text through typed records and generic values back
 * to text. Small records with decode_json overloads are the targets; tests fill them through
 * decode_text, or through decode_failure, which parses, strips positions, decodes and hands back
 * the rendered fault. Fault texts are mostly compared whole, so a change of wording in the reader
 * shows up here. Tests about lines and columns skip the stripping step and expect the position
 * suffix.
 */
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/base/src/json_write.hpp"

namespace zantrove {
namespace {

// Small records shaped like the ones the program reads: a nested record, optional and defaulted fields, a strict
// record and an enumeration.

enum class Kind : std::uint8_t { ask, ping, note };

// The order of the entries is visible outside: the unknown-variant fault lists the names in this
// order. The same table serves reading and enum_name.
constexpr std::array<json::EnumEntry<Kind>, 3> kKinds{{{"ask", Kind::ask}, {"ping", Kind::ping}, {"note", Kind::note}}};

void decode_json(const json::Value& value, Kind& out) {
    out = json::read_enum(value, "Kind", kKinds);
}

// The initializer of granted is no default for the reader: the field is declared with json::field
// below, so leaving it out is a fault. Only seats may be absent, because it is optional.
struct Billing {
    std::string plan;
    std::optional<double> seats;
    bool granted = false;
};

// The list order is also the order of the positional form, so `["p",2,true]` fills plan, seats and
// granted. Reordering the entries changes what such arrays mean.
void decode_json(const json::Value& value, Billing& out) {
    json::read_record(
        value, "Billing",
        {json::field("plan", out.plan), json::field("seats", out.seats), json::field("granted", out.granted)});
}

struct User {
    std::string id;
    std::string email;
    std::optional<std::string> name;
    Billing billing;
};

// When several required fields are missing, the first one in this list is named, so id is reported
// before email and billing. The nested record is read by the Billing overload, whose name appears
// in its own type faults.
void decode_json(const json::Value& value, User& out) {
    json::read_record(value, "User",
                      {json::field("id", out.id), json::field("email", out.email), json::field("name", out.name),
                       json::field("billing", out.billing)});
}

struct Status {
    std::string workspace_id;
    std::optional<double> last_sync_at;
    bool sign_in_required = false;
    std::vector<std::string> errors;
};

// Keys are spelled differently from the members, so both must be kept in step by hand. lastSyncAt
// needs no field_or_default, since an optional field may already be absent from an object.
void decode_json(const json::Value& value, Status& out) {
    json::read_record(
        value, "Status",
        {json::field_or_default("workspaceId", out.workspace_id), json::field("lastSyncAt", out.last_sync_at),
         json::field_or_default("signInRequired", out.sign_in_required), json::field_or_default("errors", out.errors)});
}

struct Policy {
    bool read_only = false;
    bool network_access = false;
};

// Here a key that is not listed is a fault, whereas the other records skip it.
void decode_json(const json::Value& value, Policy& out) {
    json::read_record(value, "Policy",
                      {json::field("read_only", out.read_only), json::field("network_access", out.network_access)},
                      {.deny_unknown_fields = true});
}

struct Limits {
    std::uint64_t frame = 0;
};

// With the positional form switched off, `[1]` is a type fault for this record and not a list of
// fields.
void decode_json(const json::Value& value, Limits& out) {
    json::read_record(value, "Limits", {json::field("frame", out.frame)}, {.allow_positional = false});
}

// The rendered failure of fn, or "" when it succeeds.
std::string failure(const std::function<void()>& fn) {
    // Only DecodeError is turned into text; an exception of another type passes through and fails
    // the test that called this.
    try {
        fn();
    } catch (const DecodeError& e) {
        return render_chain(e);
    }
    return "";
}

// The value of a text without positions, as values that come from nlohmann have none: fault texts then carry
// no " at line L column C".
json::Value unplaced(json::Value value) {
    // Clearing the outermost value is not enough, because a fault about a nested member names that
    // member's own position. Hence the walk down through arrays and objects, moving each child out
    // and back.
    value.set_position({});
    if (value.is_array()) {
        for (auto& item : value.as_array())
            item = unplaced(std::move(item));
    } else if (value.is_object()) {
        for (auto& member : value.as_object())
            member.second = unplaced(std::move(member.second));
    }
    return value;
}

// Returns the fault of decoding text as T, without a position. The text must be valid JSON: a
// syntax fault is raised before the positions are stripped and would still carry its line and
// column.
template <typename T>
std::string decode_failure(std::string_view text) {
    return failure([&] { json::decode<T>(unplaced(json::parse(text))); });
}

// -- parsing --

TEST(JsonParse, KeepsIntegerSignAndFloatApart) {
    struct Case {
        const char* text;
        json::Kind kind;
    };
    // The kind follows the spelling and the range, not only the value. 18446744073709551615 is the
    // largest 64-bit unsigned number, and one more falls back to floating, as does one below the
    // smallest signed number. `-0` is floating because an integer cannot keep its sign, and `1.0`
    // and `1e2` stay floating though they are whole.
    const Case cases[] = {
        {"0", json::Kind::unsigned_integer},
        {"18446744073709551615", json::Kind::unsigned_integer},
        {"18446744073709551616", json::Kind::floating},
        {"-1", json::Kind::signed_integer},
        {"-0", json::Kind::floating},
        {"-9223372036854775808", json::Kind::signed_integer},
        {"-9223372036854775809", json::Kind::floating},
        {"1.0", json::Kind::floating},
        {"1e2", json::Kind::floating},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::parse(c.text).kind(), c.kind) << c.text;
    // The kinds alone would not show a loss of digits, so the two extreme integers are also read
    // back, and the sign of zero is tested by signbit because -0.0 equals 0.0.
    EXPECT_EQ(json::parse("18446744073709551615").as_unsigned(), UINT64_MAX);
    EXPECT_EQ(json::parse("-9223372036854775808").as_signed(), INT64_MIN);
    EXPECT_TRUE(std::signbit(json::parse("-0").as_floating()));
}

TEST(JsonParse, EachValueKnowsWhereItEnds) {
    const json::Value value = json::parse("{\n  \"a\": [1, -2.5e1,\r\n  \"\\u00e9\\ud83d\\ude00\"],\n  \"b\": 12\n}");
    const auto& a = value.find("a")->as_array();
    const auto position = [](const json::Value& v) { return std::pair{v.position().line, v.position().column}; };
    EXPECT_EQ(position(a[0]), std::pair(2u, 9u));
    EXPECT_EQ(position(a[1]), std::pair(2u, 17u));
    EXPECT_EQ(a[2].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(position(a[2]), std::pair(3u, 22u));
    EXPECT_EQ(position(*value.find("a")), std::pair(3u, 23u));
    // A number at the end of its line ends there, not on the next line.
    EXPECT_EQ(position(*value.find("b")), std::pair(4u, 9u));
    EXPECT_EQ(position(value), std::pair(5u, 1u));
}

TEST(JsonParse, AcceptsOnlyJsonWhiteSpaceAfterTheValue) {
    EXPECT_TRUE(json::parse("{\"a\":1} \t\r\n\n").is_object());
    // The column is that of the first byte that does not belong: the first object takes seven
    // bytes, so the second starts in column 8.
    EXPECT_EQ(failure([] { json::parse("{\"a\":1}{\"b\":2}"); }), "trailing characters at line 1 column 8");
    EXPECT_EQ(failure([] { json::parse("1\n\n  x"); }), "trailing characters at line 3 column 3");
    // JSON knows only space, tab, line feed and carriage return as white space; a form feed is
    // refused even though isspace would take it.
    EXPECT_EQ(failure([] { json::parse("1 \f"); }), "trailing characters at line 1 column 3");
    // A non-breaking space is not JSON white space.
    EXPECT_EQ(failure([] { json::parse("true\xc2\xa0"); }), "trailing characters at line 1 column 5");
}

TEST(JsonParse, NulByteAndByteOrderMarkAreNotWhiteSpace) {
    using namespace std::string_literals;
    // The text is a std::string because a plain pointer would lose everything from the first NUL
    // byte on. The message can stay a pointer, having no NUL inside.
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        // Whatever follows a NUL byte is read, not dropped.
        {"{\"a\":1}\0{\"b\":2}"s, "trailing characters at line 1 column 8"},
        {"{}\0garbage"s, "trailing characters at line 1 column 3"},
        {"1 \n\0"s, "trailing characters at line 2 column 1"},
        {"12\0"s, "trailing characters at line 1 column 3"},
        // Where a token is due, a NUL byte is the wrong token, not the end of the text.
        {"\0"s, "expected value at line 1 column 1"},
        {"[1,\0]"s, "expected value at line 1 column 4"},
        {"[1\0]"s, "expected `,` or `]` at line 1 column 3"},
        {"{\0}"s, "key must be a string at line 1 column 2"},
        {"{\"a\"\0:1}"s, "expected `:` at line 1 column 5"},
        {"{\"a\":1\0}"s, "expected `,` or `}` at line 1 column 7"},
        {"\"a\0\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        // A byte-order mark is not white space either, at the start or anywhere else.
        {"\xEF\xBB\xBF{}"s, "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF"s, "expected value at line 1 column 1"},
        {" \xEF\xBB\xBF{}"s, "expected value at line 1 column 2"},
        {"{}\xEF\xBB\xBF"s, "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { json::parse(c.text); }), c.message) << ::testing::PrintToString(c.text);
}

TEST(JsonParse, SyntaxFaultsNameTheFaultAndItsPosition) {
    struct Case {
        const char* text;
        const char* message;
    };
    // At the end of the text the column is one past the last byte, so `[1,` fails in column 4 and
    // the empty text in column 1. The lone surrogate fills columns 2 to 7, and the fault is placed
    // in column 8, where a second escape was due but the closing quote stands.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"[1,", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
        {"nul", "expected value at line 1 column 4"},
        {"1.", "invalid number at line 1 column 3"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { json::parse(c.text); }), c.message) << c.text;
}

TEST(JsonParse, RefusesNestingDeeperThanTheLimit) {
    // Exactly as many levels as allowed must still pass, which pins the limit from below.
    std::string ok(json::kMaxDepth, '[');
    ok += std::string(json::kMaxDepth, ']');
    EXPECT_TRUE(json::parse(ok).is_array());
    // None of these brackets is closed, so a reader that went on to the end would report an EOF or
    // run out of stack. The fault must come at the limit instead. The column is written out as a
    // number, so changing kMaxDepth means changing this message too.
    std::string deep(100000, '[');
    EXPECT_EQ(failure([&] { json::parse(deep); }), "recursion limit exceeded at line 1 column 129");
}

// Parsing drops nothing: all three members stay, and find gives the first match, 1 and not 3.
// Conversion to a nlohmann value keeps the last one instead, as the JsonGeneric tests show.
TEST(JsonParse, KeepsRepeatedKeysInOrder) {
    auto value = json::parse(R"({"a":1,"b":2,"a":3})");
    // This has to be an ASSERT, since the next line reads index 2 and would run past a shorter
    // list.
    ASSERT_EQ(value.as_object().size(), 3u);
    EXPECT_EQ(value.as_object()[2].first, "a");
    EXPECT_EQ(value.find("a")->as_unsigned(), 1u);
}

// -- fault texts never carry the input --

TEST(JsonFaults, NeverQuoteTheInput) {
    // The searches below look for parts of the input, so a shortened quotation is caught as well;
    // `4242` covers the two numeric attempts. Policy is not among the targets, because a strict
    // record does show a shortened form of an unknown key.
    const std::string secret = "tok_SECRET42";
    const std::vector<std::function<void()>> attempts = {
        [&] { json::parse("\"" + secret + "\" x"); },
        [&] { json::parse(secret); },
        [&] { json::parse("[\"" + secret + "\"," + secret + "]"); },
        [&] { json::parse("{\"a\":\"" + secret + "\x01\"}"); },
        [&] { json::decode_text<User>(R"({"id":1,"email":")" + secret + "\"}"); },
        [&] { json::decode_text<Billing>(R"({"plan":"x","seats":")" + secret + "\",\"granted\":true}"); },
        [&] { json::decode_text<Kind>("\"" + secret + "\""); },
        [&] { json::decode_text<Kind>("{\"" + secret + "\":null}"); },
        [&] { json::decode_text<std::uint8_t>("42424242"); },
        [&] { json::decode_text<bool>("4242.5"); },
    };
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        auto message = failure(attempts[i]);
        // Without this check an attempt that wrongly succeeded would pass, as an empty message
        // contains neither part.
        EXPECT_NE(message, "") << i;
        EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
        EXPECT_EQ(message.find("4242"), std::string::npos) << message;
    }
}

// -- scalars and lists --

TEST(JsonScalars, RefuseOtherKindsAndOutOfRangeValues) {
    struct Case {
        std::function<std::string()> attempt;
        const char* message;
    };
    // An integer outside the range is an invalid value, while another kind is an invalid type. So
    // 256 and -1 are value faults for u8, but `1.0` is a type fault although it is whole.
    // 18446744073709551616 is already floating after parsing, which is why u64 reports a type and
    // not a range.
    const Case cases[] = {
        {[] { return decode_failure<std::uint8_t>("256"); }, "invalid value: integer, expected u8"},
        {[] { return decode_failure<std::uint8_t>("-1"); }, "invalid value: integer, expected u8"},
        {[] { return decode_failure<std::uint8_t>("1.0"); }, "invalid type: floating point, expected u8"},
        {[] { return decode_failure<std::int64_t>("9223372036854775808"); }, "invalid value: integer, expected i64"},
        {[] { return decode_failure<std::uint64_t>("18446744073709551616"); },
         "invalid type: floating point, expected u64"},
        {[] { return decode_failure<double>("\"3\""); }, "invalid type: string, expected f64"},
        {[] { return decode_failure<double>(R"({"$integer":"AQ=="})"); }, "invalid type: map, expected f64"},
        {[] { return decode_failure<bool>("0"); }, "invalid type: integer, expected a boolean"},
        {[] { return decode_failure<std::string>("null"); }, "invalid type: null, expected a string"},
        {[] { return decode_failure<std::string>("true"); }, "invalid type: boolean, expected a string"},
        {[] { return decode_failure<std::vector<std::string>>("{}"); }, "invalid type: map, expected a sequence"},
        {[] { return decode_failure<std::vector<std::string>>("[\"a\",2]"); },
         "invalid type: integer, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.attempt(), c.message);
}

// Takes the values right at the edge of each range, the counterpart of the refusals above. A
// double also accepts integer text, so `3` and `3.0` give the same number; the reverse is refused.
TEST(JsonScalars, ReadNumbersAndLimitsExactly) {
    EXPECT_EQ(json::decode_text<std::uint8_t>("255"), 255);
    EXPECT_EQ(json::decode_text<std::int8_t>("-128"), -128);
    EXPECT_EQ(json::decode_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(json::decode_text<double>("3"), json::decode_text<double>("3.0"));
    EXPECT_EQ(json::decode_text<double>("-2"), -2.0);
    EXPECT_EQ(json::decode_text<double>("1.5e3"), 1500.0);
    EXPECT_EQ(json::decode_text<std::optional<std::string>>("null"), std::nullopt);
    EXPECT_EQ(json::decode_text<std::vector<std::string>>("[]"), std::vector<std::string>{});
}

// -- records --

TEST(JsonRecord, ReadsRequiredOptionalAndNestedFields) {
    // The keys come in another order than the fields, and the unknown `extra` is skipped with
    // everything nested in it.
    auto user = json::decode_text<User>(
        R"({"email":"e","id":"u1","extra":[1,{"x":null}],"billing":{"plan":"trial","granted":false,"Seats":3}})");
    EXPECT_EQ(user.id, "u1");
    EXPECT_EQ(user.email, "e");
    EXPECT_EQ(user.name, std::nullopt);
    EXPECT_EQ(user.billing.plan, "trial");
    EXPECT_EQ(user.billing.seats, std::nullopt);  // "Seats" is another key
    EXPECT_FALSE(user.billing.granted);

    // The two forms mix freely: the user is an object while its billing is a list, read by place
    // as plan, seats and granted.
    auto named = json::decode_text<User>(R"({"id":"u","email":"e","name":"N","billing":[ "p", 2, true ]})");
    EXPECT_EQ(named.name, "N");
    EXPECT_EQ(named.billing.seats, 2.0);
    EXPECT_TRUE(named.billing.granted);
    EXPECT_EQ(json::decode_text<User>(R"({"id":"u","email":"e","name":null,"billing":["p",null,true]})").name,
              std::nullopt);
}

TEST(JsonRecord, FaultsFollowTheReadingRules) {
    struct Case {
        std::function<std::string()> attempt;
        // A std::string here, unlike in the other tables, because the message for the long key is
        // put together at run time from 40 repeated letters.
        std::string message;
    };
    // Members are read in the order of the text and missing fields are looked for afterwards. With
    // `name` 5 and an empty billing, the bad name is reported, since it stands first; with a lone
    // `email` 7, the wrong type wins over the missing id.
    const Case cases[] = {
        // The first missing field in declaration order is named, whatever the order of the keys.
        {[] { return decode_failure<User>(R"({"name":"n"})"); }, "missing field `id`"},
        {[] { return decode_failure<User>(R"({"id":"u","email":"e"})"); }, "missing field `billing`"},
        {[] { return decode_failure<User>(R"({"id":"u","email":"e","billing":null})"); },
         "invalid type: null, expected struct Billing"},
        {[] { return decode_failure<User>(R"("u")"); }, "invalid type: string, expected struct User"},
        {[] { return decode_failure<User>(R"({"id":"u","email":"e","name":5,"billing":{}})"); },
         "invalid type: integer, expected a string"},
        // A type fault is met while walking the members, before any missing field.
        {[] { return decode_failure<User>(R"({"email":7})"); }, "invalid type: integer, expected a string"},
        {[] { return decode_failure<User>(R"({"id":"u","email":"e","billing":{"plan":"p"}})"); },
         "missing field `granted`"},
        // Repeated fields are refused even when both values agree; repeated skipped keys are not.
        {[] { return decode_failure<Policy>(R"({"read_only":true,"read_only":true,"network_access":false})"); },
         "duplicate field `read_only`"},
        {[] { return decode_failure<Billing>(R"({"x":1,"plan":"p","x":2,"granted":true})"); }, ""},
        // Strict records name the unknown key and the accepted ones.
        {[] { return decode_failure<Policy>(R"({"read_only":true,"network_access":false,"readOnly":true})"); },
         "unknown field `readOnly`, expected `read_only` or `network_access`"},
        // Only a short, escaped form of an unknown key is shown: it comes from the input.
        {[] { return decode_failure<Policy>(R"({"read_only\nERROR forged line\u0007":true})"); },
         "unknown field `read_only\\nERROR forged line\\u{7}`, expected `read_only` or `network_access`"},
        {[] { return decode_failure<Policy>("{\"" + std::string(5000, 'k') + "\":true}"); },
         "unknown field `" + std::string(40, 'k') + "\u2026`, expected `read_only` or `network_access`"},
        {[] { return decode_failure<Policy>(R"({"network_access":false})"); }, "missing field `read_only`"},
        {[] { return decode_failure<Policy>(R"({"read_only":1,"network_access":false})"); },
         "invalid type: integer, expected a boolean"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.attempt(), c.message);
}

TEST(JsonRecord, PositionalFormNeedsEveryFieldWithoutDefault) {
    struct Case {
        std::function<std::string()> attempt;
        const char* message;
    };
    // Too few and too many elements give different texts: three elements for the four fields of
    // User name the expected count, five ask for fewer. An inner list obeys the same rule, so
    // `["p"]` is too short for Billing even though seats is optional.
    const Case cases[] = {
        {[] { return decode_failure<User>(R"(["u","e",null,["p",null,true]])"); }, ""},
        {[] { return decode_failure<User>(R"(["u","e",null])"); },
         "invalid length 3, expected struct User with 4 elements"},
        {[] { return decode_failure<User>(R"([])"); }, "invalid length 0, expected struct User with 4 elements"},
        {[] { return decode_failure<User>(R"(["u","e",null,["p",null,true],1])"); },
         "invalid length 5, expected fewer elements in array"},
        // An optional field may be null but not left out.
        {[] { return decode_failure<Billing>(R"(["p"])"); },
         "invalid length 1, expected struct Billing with 3 elements"},
        {[] { return decode_failure<Policy>(R"([true])"); },
         "invalid length 1, expected struct Policy with 2 elements"},
        {[] { return decode_failure<Limits>(R"([1])"); }, "invalid type: sequence, expected struct Limits"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.attempt(), c.message);
    // With no fields declared, even a single element is too many.
    EXPECT_EQ(failure([] {
                  json::read_record(unplaced(json::parse("[1]")), "LocalReply::Ok", {}, {.kind = "struct variant"});
              }),
              "invalid length 1, expected fewer elements in array");
    std::string data;
    // The kind option replaces the word `struct` in the fault, and a count of one is written as `1
    // element` without the plural.
    EXPECT_EQ(failure([&] {
                  json::read_record(unplaced(json::parse("[]")), "LocalReply::Ok", {json::field("data", data)},
                                    {.kind = "struct variant"});
              }),
              "invalid length 0, expected struct variant LocalReply::Ok with 1 element");
}

TEST(JsonRecord, FaultsInParsedTextNameTheirPosition) {
    struct Case {
        std::function<void()> attempt;
        const char* message;
    };
    const Case cases[] = {
        // A missing field is placed at the end of its object, a wrong value just after that value.
        {[] { json::decode_text<User>("{\n  \"id\": \"u\",\n  \"email\": \"e\"\n}"); },
         "missing field `billing` at line 4 column 1"},
        {[] { json::decode_text<User>("{\n  \"id\": true,\n  \"email\": \"e\"\n}"); },
         "invalid type: boolean, expected a string at line 2 column 12"},
        {[] { json::decode_text<Policy>("{\"read_only\":true,\n\"read_only\":true}"); },
         "duplicate field `read_only` at line 2 column 16"},
        {[] { json::decode_text<Kind>("\r\n\"other\""); },
         "unknown variant, expected one of `ask`, `ping`, `note` at line 2 column 7"},
        {[] { json::decode_text<std::vector<std::string>>("[\"a\", 12]"); },
         "invalid type: integer, expected a string at line 1 column 8"},
        {[] { json::decode_text<std::string>("12"); }, "invalid type: integer, expected a string at line 1 column 2"},
        // Values converted from nlohmann have no position.
        {[] { json::decode<User>(nlohmann::ordered_json::object()); }, "missing field `id`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.attempt), c.message);
}

TEST(JsonRecord, DefaultsApplyToAbsenceButNotToNull) {
    // An empty object is a complete Status: three fields have defaults and the fourth is optional.
    auto empty = json::decode_text<Status>("{}");
    EXPECT_EQ(empty.workspace_id, "");
    EXPECT_EQ(empty.last_sync_at, std::nullopt);
    EXPECT_FALSE(empty.sign_in_required);
    EXPECT_TRUE(empty.errors.empty());

    auto full =
        json::decode_text<Status>(R"({"workspaceId":"w","lastSyncAt":12,"signInRequired":true,"errors":["x"]})");
    EXPECT_EQ(full.workspace_id, "w");
    EXPECT_EQ(full.last_sync_at, 12.0);
    EXPECT_TRUE(full.sign_in_required);
    EXPECT_EQ(full.errors, std::vector<std::string>{"x"});

    // Null means no value only for the optional field. For a field with a default it is an
    // ordinary wrong type, so the default covers a key that is left out and nothing else.
    EXPECT_EQ(json::decode_text<Status>(R"({"lastSyncAt":null})").last_sync_at, std::nullopt);
    EXPECT_EQ(decode_failure<Status>(R"({"signInRequired":null})"), "invalid type: null, expected a boolean");
    EXPECT_EQ(decode_failure<Status>(R"({"workspaceId":null})"), "invalid type: null, expected a string");
    // Trailing fields with defaults may be left off the positional form.
    EXPECT_EQ(json::decode_text<Status>(R"(["w",null])").workspace_id, "w");
    // Defaults shorten the positional form but do not lengthen it; the fifth element has no field
    // to go to.
    EXPECT_EQ(decode_failure<Status>(R"(["w",null,false,[],1])"), "invalid length 5, expected fewer elements in array");
}

TEST(JsonRecord, AbsentOptionalFieldsAreResetOnReuse) {
    Billing billing;
    // The old value is set on purpose. Reading must write the optional field even when its key is
    // absent, or a reused record would keep 4 from an earlier text.
    billing.seats = 4;
    decode_json(json::parse(R"({"plan":"p","granted":true})"), billing);
    EXPECT_EQ(billing.seats, std::nullopt);
}

// -- enumerations --

TEST(JsonEnum, ReadsNamesAndTheSingleKeyForm) {
    // A variant is either its bare name or an object whose only key is the name and whose value is
    // null.
    EXPECT_EQ(json::decode_text<Kind>("\"ping\""), Kind::ping);
    EXPECT_EQ(json::decode_text<Kind>(R"({"note":null})"), Kind::note);
    EXPECT_EQ(json::enum_name(kKinds, Kind::ask), "ask");

    struct Case {
        const char* text;
        const char* message;
    };
    // Names are compared with their case, so `Ping` is unknown, and the fault lists the accepted
    // names without repeating the one given. Two keys are refused for their number although both
    // names are valid.
    const Case cases[] = {
        {"\"Ping\"", "unknown variant, expected one of `ask`, `ping`, `note`"},
        {R"({"other":null})", "unknown variant, expected one of `ask`, `ping`, `note`"},
        {R"({"ask":1})", "invalid type: integer, expected unit variant"},
        {R"({"ask":null,"ping":null})", "invalid value: map, expected map with a single key"},
        {"1", "invalid type: integer, expected enum Kind"},
        {"null", "invalid type: null, expected enum Kind"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_failure<Kind>(c.text), c.message) << c.text;

    // Two choices are joined by `or`, while the three of Kind above are introduced by `one of`.
    // This reader takes bare names instead of an enum table.
    constexpr std::array<std::string_view, 2> tags{"ok", "error"};
    EXPECT_EQ(failure([&] { json::read_variant_index(unplaced(json::parse("\"fine\"")), "LocalReply", tags); }),
              "unknown variant, expected `ok` or `error`");
}

// -- generic values --

TEST(JsonGeneric, RepeatedKeyKeepsItsLastValueAtItsFirstPlace) {
    // `b` keeps the first place it was given but ends with 3, the later value, so it is still
    // written before `a`. The nested object follows the same rule, leaving `x` with its list.
    auto data = json::decode_text<nlohmann::ordered_json>(R"({"b":1,"a":{"x":1,"x":[2]},"b":3})");
    EXPECT_EQ(json::write_compact(data), R"({"b":3,"a":{"x":[2]}})");
}

TEST(JsonGeneric, ConvertsFromNlohmannWithTheSameKinds) {
    nlohmann::ordered_json source = {{"n", 5}, {"m", -5}, {"f", 2.5}, {"s", "t"}, {"l", {1, true, nullptr}}};
    auto value = json::from_nlohmann(source);
    // The literal 5 is a signed int, and nlohmann stores it as a signed number. The kind expected
    // here is unsigned, so the conversion goes by the sign of the value and not by how it was
    // stored.
    EXPECT_EQ(value.find("n")->kind(), json::Kind::unsigned_integer);
    EXPECT_EQ(value.find("m")->kind(), json::Kind::signed_integer);
    EXPECT_EQ(value.find("f")->kind(), json::Kind::floating);
    // The way back gives an unsigned 5 where the source holds a signed one; nlohmann compares
    // numbers by value, so the two are still equal.
    EXPECT_EQ(json::to_ordered_json(value), source);
    EXPECT_EQ(json::decode<Policy>(nlohmann::ordered_json{{"read_only", true}, {"network_access", false}}).read_only,
              true);
}

TEST(JsonGeneric, MadeInPlaceLikeACopyThroughNlohmann) {
    // The texts cover a key repeated three times with null last, repeats nested inside a list, an
    // object without repeats and a bare string.
    const char* texts[] = {
        R"({"b":1,"a":{"x":1,"x":[2]},"b":3})",
        R"([{"k":"short","k":"a key long enough to live outside the string","k":null}, -1, 2.5, "t"])",
        R"({"one":1,"two":{"deep":[{"x":1,"y":2,"x":3}]},"one":-0.0})",
        R"({"a":1,"b":2,"c":3})",
        "\"text\"",
    };
    for (const char* text : texts) {
        json::Value value = json::parse(text);
        // make_generic changes the value itself, so both expectations below parse the text again
        // instead of starting from the altered one.
        json::make_generic(value);
        EXPECT_EQ(value, json::from_nlohmann(json::to_ordered_json(json::parse(text)))) << text;
        EXPECT_EQ(json::to_ordered_json(value), json::to_ordered_json(json::parse(text))) << text;
        // No position is left for fault texts to name.
        EXPECT_EQ(json::position_suffix(value), "") << text;
        // The first member is checked as well, since clearing only the outer position would pass
        // the line above. front needs a member, and each object in the list has one.
        if (value.is_object()) {
            EXPECT_EQ(json::position_suffix(value.as_object().front().second), "") << text;
        }
    }
}

TEST(JsonGeneric, DeepNlohmannValuesAreRefusedLikeDeepText) {
    nlohmann::ordered_json deep = nullptr;
    // Wraps null in one array more than the limit allows.
    for (std::size_t i = 0; i < json::kMaxDepth + 1; ++i)
        deep = nlohmann::ordered_json::array({deep});
    EXPECT_EQ(failure([&] { json::from_nlohmann(deep); }), "recursion limit exceeded");
    // Taking off the outer array leaves exactly kMaxDepth levels, which must pass; the pair of
    // checks fixes the limit on both sides.
    EXPECT_TRUE(json::from_nlohmann(deep[0]).is_array());
}

// -- writing --

TEST(JsonWrite, CompactKeepsInsertionOrderWithoutWhiteSpace) {
    // Each assignment to a new key appends it, so the order of these lines is the order in the
    // expected text.
    nlohmann::ordered_json line;
    line["command"] = "agents";
    line["cursor"] = nullptr;
    line["protocolVersion"] = 4;
    line["cancelOnDisconnect"] = true;
    line["policy"] = {{"read_only", true}, {"network_access", false}};
    EXPECT_EQ(json::write_compact(line),
              R"({"command":"agents","cursor":null,"protocolVersion":4,"cancelOnDisconnect":true,)"
              R"("policy":{"read_only":true,"network_access":false}})");
}

TEST(JsonWrite, TextIsWrittenAsUtf8AndBrokenBytesAreReplaced) {
    // The literal is split after `\xff` because a hex escape takes as many hex digits as follow,
    // and `b` is one. The expected text below is split for the same reason.
    nlohmann::ordered_json value = {{"name", "Zoë 日本\n\"/"},
                                    {"broken", std::string("a\xff"
                                                           "b")}};
    // The stray byte becomes U+FFFD, the bytes EF BF BD, and writing goes on after it instead of
    // throwing. Letters beyond ASCII and the slash are written as they are; only the quote and the
    // line feed are escaped.
    EXPECT_EQ(json::write_compact(value),
              "{\"name\":\"Zoë 日本\\n\\\"/\",\"broken\":\"a\xef\xbf\xbd"
              "b\"}");
    EXPECT_EQ(json::write_compact(nlohmann::ordered_json(std::string("\x01"))), "\"\\u0001\"");
    // JSON has no spelling for NaN, so the reader of this text sees null.
    EXPECT_EQ(json::write_compact(nlohmann::ordered_json(std::nan(""))), "null");
}

TEST(JsonWrite, PrettyIndentsByTwoAndEndsWithALineFeed) {
    nlohmann::ordered_json value;
    // Indexing a missing key creates it, so this one line makes two nested objects.
    value["mcpServers"]["zantrove"]["command"] = "zantrove";
    // The braces make a list with one element and not a plain string, as the expected text shows.
    value["mcpServers"]["zantrove"]["args"] = {"mcp"};
    // An empty object stays on one line as `{}`, unlike the filled ones, which open a new indented
    // line.
    value["empty"] = nlohmann::ordered_json::object();
    EXPECT_EQ(json::write_pretty(value),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"zantrove\": {\n"
              "      \"command\": \"zantrove\",\n"
              "      \"args\": [\n"
              "        \"mcp\"\n"
              "      ]\n"
              "    }\n"
              "  },\n"
              "  \"empty\": {}\n"
              "}\n");
}

}  // namespace
}  // namespace zantrove
