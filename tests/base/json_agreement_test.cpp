// The strict reader against nlohmann's own parser on many generated texts: valid documents, the same documents
// with bytes inserted, dropped, replaced or cut, and hand-picked texts around NUL bytes, byte-order marks, numbers,
// escapes, UTF-8 and nesting. The generator is seeded, so every run reads the same texts.
#include "tests/base/json_agreement.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "packages/base/src/json_value.hpp"

namespace zantrove {
namespace {

using namespace std::literals;

// Bytes that matter to a JSON reader, a few of each kind.
constexpr std::string_view kBytes =
    "{}[]:,\"\\0123456789-+.eEtrufalsn \t\r\n\f\0\x01\x1f\x7f\xEF\xBB\xBF\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\xFF/ubd8"sv;

// Builds random texts from a single engine. Each draw moves that engine on, so adding, removing or
// reordering a draw changes the texts that follow it, even with the same seed.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    std::string document() {
        std::string text;
        value(text, 0);
        return text;
    }

    // One to four edits of the text.
    std::string mutate(std::string text) {
        for (int edits = pick(1, 4); edits > 0; --edits) {
            // The position may equal the size, one past the last byte. Insertion then appends,
            // while erasing and replacing are guarded and leave the text as it is.
            std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(pick(0, static_cast<int>(text.size())));
            switch (pick(0, 4)) {
                case 0:
                    text.insert(at, 1, byte());
                    break;
                case 1:
                    if (at < text.size()) text.erase(at, 1);
                    break;
                case 2:
                    if (at < text.size()) text[at] = byte();
                    break;
                case 3:
                    // Keeps only the bytes before the position, so 0 leaves an empty text, which
                    // the next edit must cope with.
                    text.resize(at);
                    break;
                default:
                    // Repeats a piece of 1 to 8 bytes taken from halfway to the position; substr
                    // shortens it at the end of the text. In `[1,2,3]` with position 6 and length
                    // 2, the piece is `2,` from index 3 and the result is `[1,2,32,]`.
                    text.insert(at, text.substr(at / 2, static_cast<std::size_t>(pick(1, 8))));
                    break;
            }
        }
        return text;
    }

private:
    // Both ends are included, so callers that index a table pass its size less one.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    char byte() { return kBytes[static_cast<std::size_t>(pick(0, static_cast<int>(kBytes.size()) - 1))]; }

    void space(std::string& text) {
        // Three of the eight entries are empty, so compact texts turn up too. The bound in pick
        // below must follow the number of entries.
        static constexpr std::string_view kSpace[] = {"", "", "", " ", "\n", "\t", "\r\n", "  "};
        text += kSpace[pick(0, 7)];
    }

    // Appends one value with optional white space on both sides. The root has depth 0 and
    // containers stop at depth 4, so at most four nest; the real nesting limit is covered by
    // chosen_texts.
    void value(std::string& text, int depth) {
        static constexpr std::string_view kScalars[] = {"null",
                                                        "true",
                                                        "false",
                                                        "0",
                                                        "-0",
                                                        "12",
                                                        "-7",
                                                        "3.25",
                                                        "1e3",
                                                        "-2.5E-3",
                                                        "18446744073709551615",
                                                        "18446744073709551616",
                                                        "-9223372036854775808",
                                                        "-9223372036854775809",
                                                        "1e400",
                                                        R"("")",
                                                        R"("text")",
                                                        R"("caf\u00e9 \n \" \\ \/")",
                                                        R"("\ud83d\ude00")",
                                                        "\"caf\xC3\xA9\"",
                                                        R"("\u0000")"};
        space(text);
        // Kinds 0 and 1 both mean a scalar, so above the cutoff half the values are scalars and a
        // quarter each are arrays and objects.
        int kind = depth >= 4 ? 0 : pick(0, 3);
        if (kind <= 1) {
            text += kScalars[pick(0, static_cast<int>(std::size(kScalars)) - 1)];
        } else if (kind == 2) {
            text += '[';
            for (int i = pick(0, 4), n = 0; n < i; ++n) {
                if (n > 0) text += ',';
                value(text, depth + 1);
            }
            space(text);
            text += ']';
        } else {
            text += '{';
            for (int i = pick(0, 4), n = 0; n < i; ++n) {
                if (n > 0) text += ',';
                space(text);
                // Only four names exist and they are drawn independently, so one object can repeat
                // a key. Both sides must then settle on the same value for it.
                text += "\"k" + std::to_string(pick(0, 3)) + "\"";
                space(text);
                text += ':';
                value(text, depth + 1);
            }
            space(text);
            text += '}';
        }
        space(text);
    }

    std::mt19937_64 random_;
};

// Texts holding a NUL byte need the `s` suffix: built from a plain pointer, `{}\0garbage` would
// end at the NUL and test nothing but `{}`.
std::vector<std::string> chosen_texts() {
    std::vector<std::string> texts = {
        "",
        " ",
        "\0"s,
        "{}\0"s,
        "{}\0garbage"s,
        "{\"a\":1}\0{\"b\":2}"s,
        "[1,\0]"s,
        "\"a\0b\""s,
        "1\0"s,
        "\xEF\xBB\xBF{}",
        "\xEF\xBB\xBF",
        "\xEF\xBB",
        "\xEF{}",
        " \xEF\xBB\xBF{}",
        "{}\xEF\xBB\xBF",
        "\xEF\xBB\xBF 1",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "+1",
        "0x10",
        "NaN",
        "Infinity",
        "nul",
        "truex",
        "[1,]",
        "{\"a\":1,}",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\xED\xA0\x80\"",
        "\"\xC0\xAF\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\t\"",
        "'a'",
        "{a:1}",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":1 \"b\":2}",
        "1 \f",
        "true\xC2\xA0",
    };
    // One level below the limit, at it and one above. The innermost array is empty yet counts as a
    // level, while the `1` inside the objects adds none, so both shapes have exactly `levels`
    // levels.
    for (std::size_t levels : {json::kMaxDepth - 1, json::kMaxDepth, json::kMaxDepth + 1}) {
        texts.push_back(std::string(levels, '[') + std::string(levels, ']'));
        std::string objects;
        for (std::size_t i = 0; i < levels; ++i)
            objects += "{\"a\":";
        texts.push_back(objects + "1" + std::string(levels, '}'));
    }
    return texts;
}

// Inside zantrove the plain name testing finds zantrove::testing, so GoogleTest's own namespace
// needs the leading `::`.
TEST(JsonAgreement, StrictReaderAndNlohmannAgreeOnChosenTexts) {
    for (const auto& text : chosen_texts())
        EXPECT_EQ(testing::json_disagreement(text), "") << ::testing::PrintToString(text);
}

TEST(JsonAgreement, StrictReaderAndNlohmannAgreeOnGeneratedTexts) {
    Generator generator(20261217);
    int disagreements = 0;
    // EXPECT_EQ does not end the test, so the loop itself stops after ten disagreements instead of
    // printing thousands.
    for (int round = 0; round < 20000 && disagreements < 10; ++round) {
        std::string text = generator.document();
        // Rounds 0, 4, 8 and so on keep the document unedited, which makes 5000 of the 20000 texts
        // valid JSON by construction.
        if (round % 4 != 0) text = generator.mutate(std::move(text));
        std::string disagreement = testing::json_disagreement(text);
        if (!disagreement.empty()) ++disagreements;
        EXPECT_EQ(disagreement, "") << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace zantrove
