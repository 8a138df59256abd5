/*
 * Pins the JSON form of ConvexValue and the Base64 text that form is built on. Known pairs of
 * value and text are run through convex_to_json and convex_from_json, so a change in either
 * direction shows up against fixed text and not just as a failed round trip. Further tables hold
 * input the decoders must refuse: DecodeError from the JSON side, an empty optional from
 * base64_decode. The comparisons lean on ConvexValue's own equality, which has a test of its own
 * here.
 */
#include "apps/service/src/convex/value.hpp"

#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "packages/base/src/base64.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_write.hpp"

namespace zantrove {
namespace {

json::Value parse(std::string_view text) {
    return json::from_nlohmann(nlohmann::ordered_json::parse(text));
}

std::string write(const json::Value& value) {
    return json::write_compact(json::to_ordered_json(value));
}

struct Vector {
    const char* name;
    ConvexValue value;
    const char* json;
};

// GoogleTest finds this overload by argument type and prints the case name; without it a failing
// parameter would be shown as raw bytes.
void PrintTo(const Vector& c, std::ostream* out) {
    *out << c.name;
}

class ConvexJsonVectors : public ::testing::TestWithParam<Vector> {};

TEST_P(ConvexJsonVectors, EncodeAndDecodeBothWays) {
    const auto& vector = GetParam();
    // The text is compared exactly, so member order, spacing and the way numbers are written count
    // as well.
    EXPECT_EQ(write(convex_to_json(vector.value)), vector.json);
    // The nan row can pass only because ConvexValue compares floats by bits; with the usual
    // floating-point equality a NaN never equals itself.
    EXPECT_EQ(convex_from_json(parse(vector.json)), vector.value);
}

// The last argument turns the row name into the test name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, ConvexJsonVectors,
    ::testing::Values(
        Vector{"int_zero", ConvexValue::integer(0), R"({"$integer":"AAAAAAAAAAA="})"},
        Vector{"int_42", ConvexValue::integer(42), R"({"$integer":"KgAAAAAAAAA="})"},
        Vector{"int_5151996", ConvexValue::integer(5151996), R"({"$integer":"/JxOAAAAAAA="})"},
        Vector{"int_minus_one", ConvexValue::integer(-1), R"({"$integer":"//////////8="})"},
        Vector{"nan", ConvexValue::float64(std::numeric_limits<double>::quiet_NaN()), R"({"$float":"AAAAAAAA+H8="})"},
        Vector{"infinity", ConvexValue::float64(std::numeric_limits<double>::infinity()),
               R"({"$float":"AAAAAAAA8H8="})"},
        Vector{"negative_zero", ConvexValue::float64(-0.0), R"({"$float":"AAAAAAAAAIA="})"},
        Vector{"bytes", ConvexValue(ConvexValue::Bytes{1, 2, 3}), R"({"$bytes":"AQID"})"},
        Vector{"empty_bytes", ConvexValue(ConvexValue::Bytes{}), R"({"$bytes":""})"},
        Vector{"float", ConvexValue::float64(1.5), "1.5"},
        Vector{"nested", ConvexValue(ConvexValue::Object{{"a", ConvexValue::integer(1)}, {"b", ConvexValue()}}),
               R"({"a":{"$integer":"AQAAAAAAAAA="},"b":null})"},
        Vector{"array", ConvexValue(ConvexValue::Array{true, "x", ConvexValue()}), R"([true,"x",null])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvexJson, PlainNumbersAreFloatsAndObjectsAreOrderedByName) {
    // The members arrive as b, a, c and must come back as a, b, c. 3 and -2 have no decimal point
    // yet become floats, which is why they are written as 3.0 and -2.0.
    auto value = convex_from_json(parse(R"({"b":3,"a":3.0,"c":-2})"));
    const auto& fields = value.as_object();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields.begin()->first, "a");
    EXPECT_EQ(fields.at("a"), ConvexValue::float64(3.0));
    EXPECT_EQ(fields.at("b"), ConvexValue::float64(3.0));
    EXPECT_EQ(fields.at("c").kind(), ConvexValue::Kind::float64);
    EXPECT_EQ(write(convex_to_json(value)), R"({"a":3.0,"b":3.0,"c":-2.0})");
}

TEST(ConvexJson, RepeatedKeyKeepsTheLastValue) {
    // Goes through json::parse and not the local parse helper, which builds an nlohmann object
    // first.
    auto value = convex_from_json(json::parse(R"({"a":1,"a":2})"));
    EXPECT_EQ(value.as_object().at("a"), ConvexValue::float64(2.0));
}

class ConvexJsonRefusals : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ConvexJsonRefusals, FailWithADecodeError) {
    EXPECT_THROW(convex_from_json(parse(GetParam().second)), DecodeError) << GetParam().first;
}

// Integer payloads must be exactly eight bytes: AAAA carries three, and twelve characters with two
// pads carry 3 * 3 - 2 = 7, so both are refused.
INSTANTIATE_TEST_SUITE_P(Special, ConvexJsonRefusals,
                         ::testing::Values(std::pair{"set", R"({"$set":[]})"}, std::pair{"map", R"({"$map":[]})"},
                                           std::pair{"unknown_special", R"({"$date":"x"})"},
                                           std::pair{"ordinary_float", R"({"$float":"AAAAAAAA+D8="})"},  // 1.5
                                           std::pair{"positive_zero_float", R"({"$float":"AAAAAAAAAAA="})"},
                                           std::pair{"short_integer", R"({"$integer":"AAAA"})"},
                                           std::pair{"integer_not_text", R"({"$integer":5})"},
                                           std::pair{"integer_bad_base64", R"({"$integer":"AAAAAAAAAA=="})"},
                                           std::pair{"bytes_unpadded", R"({"$bytes":"AQI"})"},
                                           std::pair{"special_key_beside_another",
                                                     R"({"$integer":"AAAAAAAAAAA=","a":1})"},
                                           std::pair{"dollar_field_nested", R"({"a":{"$x":1,"b":2}})"},
                                           std::pair{"control_character_field", "{\"a\\u0001\":1}"},
                                           std::pair{"non_ascii_field", R"({"é":1})"}),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(ConvexJson, FieldNamesAreLimitedTo1024Characters) {
    std::string longest(1024, 'k');
    EXPECT_NO_THROW(convex_from_json(parse("{\"" + longest + "\":1}")));
    // One more k makes 1025 characters, the first length over the limit.
    EXPECT_THROW(convex_from_json(parse("{\"" + longest + "k\":1}")), DecodeError);
}

TEST(ConvexValueEquality, FloatsCompareByBits) {
    // Ordinary double comparison would give the opposite answer on this line and the next: NaN
    // differs from itself, and 0.0 equals -0.0.
    EXPECT_EQ(ConvexValue::float64(std::nan("")), ConvexValue::float64(std::nan("")));
    EXPECT_NE(ConvexValue::float64(0.0), ConvexValue::float64(-0.0));
    EXPECT_NE(ConvexValue::float64(1.0), ConvexValue::integer(1));
}

TEST(Base64, StandardAlphabetWithPadding) {
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // Naming std::pair turns the literals into plain pointers, so rows of different text lengths
    // share one type and fit one list.
    for (auto [plain, encoded] :
         {std::pair{"", ""}, std::pair{"f", "Zg=="}, std::pair{"fo", "Zm8="}, std::pair{"foo", "Zm9v"},
          std::pair{"foob", "Zm9vYg=="}, std::pair{"\xfb\xff", "+/8="}}) {
        EXPECT_EQ(base64_encode(bytes(plain)), encoded);
        EXPECT_EQ(base64_decode(encoded), bytes(plain)) << encoded;
    }
}

TEST(Base64, RefusesLooseForms) {
    // Zh== differs from the accepted Zg== only in spare bits: two characters carry 12 bits, one
    // byte uses 8, and the other 4 must be zero. -_8= is +/8= in the URL-safe alphabet.
    for (const char* text : {"Zg=", "Zg", "Zh==", "Zm9", "Zm9v\n", "Z===", "Zg==Zg==", "-_8=", "Zm 9"}) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace zantrove
