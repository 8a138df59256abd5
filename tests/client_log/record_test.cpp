#include "packages/client-log/src/record.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/text.hpp"
#include "packages/client-log/src/json_text.hpp"

namespace zantrove {
namespace {

using std::chrono::system_clock;

const auto kNoon = system_clock::time_point(std::chrono::milliseconds(1781697600123));  // 2026-06-17T12:00:00.123Z

std::string line_of(std::uint8_t level, std::string_view scope, std::string_view message, FieldMap fields = {}) {
    return format_record_at(kNoon, level, scope, message, "main", std::move(fields), "0.14.0+5b724db",
                            "0123456789abcdef0123456789abcdef")
        .line;
}

TEST(RecordFormat, FixedKeysFirstInOrderWithoutWhiteSpace) {
    const auto record = format_record_at(kNoon, kInfo, "app", "Session started.", "main", {}, "0.14.0+5b724db",
                                         "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(record.line,
              "{\"t\":\"2026-06-17T12:00:00.123Z\",\"level\":3,\"msg\":\"Session started.\",\"scope\":\"app\","
              "\"source\":\"main\",\"version\":\"0.14.0+5b724db\",\"session\":\"0123456789abcdef0123456789abcdef\"}\n");
    EXPECT_EQ(record.fingerprint, std::nullopt);
}

TEST(RecordFormat, ExtraFieldsFollowInTheCallersOrderAndReservedNamesAreDropped) {
    FieldMap fields{{"b", 1}, {"msg", "again"}, {"a", "x"}, {"level", 9}, {"session", "s"}, {"ratio", 1.0}};
    const auto line = line_of(kWarn, "net", "m", std::move(fields));
    EXPECT_TRUE(line.ends_with(",\"b\":1,\"a\":\"x\",\"ratio\":1.0}\n")) << line;
    EXPECT_EQ(line.find("again"), std::string::npos);
}

TEST(RecordFormat, Timestamps) {
    struct Case {
        system_clock::time_point time;
        const char* expected;
    };
    for (const auto& c : {
             Case{system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
             Case{system_clock::time_point(std::chrono::seconds(-86400 * 400)), "1970-01-01T00:00:00.000Z"},
             Case{system_clock::time_point(std::chrono::milliseconds(951782400999)), "2000-02-29T00:00:00.999Z"},
             Case{system_clock::time_point(std::chrono::seconds(1798761599)), "2026-12-31T23:59:59.000Z"},
         }) {
        EXPECT_EQ(format_timestamp(c.time), c.expected);
    }
}

TEST(RecordFormat, Scopes) {
    struct Case {
        std::string scope;
        std::string written;
    };
    const std::string letters48(48, 'a');
    for (const auto& c : {Case{"", "app"}, Case{std::string(49, 'a'), "app"}, Case{letters48, letters48},
                          Case{"tray.menu-1_b", "tray.menu-1_b"}, Case{"9lives", "9lives"}, Case{"-x", "app"},
                          Case{"two words", "app"}, Case{"caf\xC3\xA9", "app"}}) {
        const auto line = line_of(kInfo, c.scope, "m");
        EXPECT_NE(line.find("\"scope\":\"" + c.written + "\""), std::string::npos) << c.scope;
    }
}

TEST(RecordFormat, EscapesOnlyWhatJsonNeeds) {
    const auto line = line_of(kInfo, "app", "q\"b\\t\tc\x01/\xC3\xA9\x7f");
    EXPECT_NE(line.find("\"msg\":\"q\\\"b\\\\t\\tc\\u0001/\xC3\xA9\x7f\""), std::string::npos) << line;
}

TEST(RecordFormat, InvalidUtf8BecomesReplacementCharacters) {
    FieldMap fields{{"path", "/tmp/\xff\xfe/x"}, {"\xC3", "bad name"}};
    const auto line = line_of(kInfo, "app", "bad \xE2\x82 byte", std::move(fields));
    EXPECT_TRUE(is_utf8_text(line)) << line;
    EXPECT_NE(line.find("bad \xEF\xBF\xBD byte"), std::string::npos) << line;
    EXPECT_NE(line.find("/tmp/\xEF\xBF\xBD\xEF\xBF\xBD/x"), std::string::npos) << line;
}

TEST(RecordFormat, LongMessageIsCutWithTheExcess) {
    const auto line = line_of(kInfo, "app", std::string(250, 'x'));
    EXPECT_NE(line.find("\"msg\":\"" + std::string(188, 'x') + " [+50 chars]\""), std::string::npos);
}

TEST(RecordFingerprint, CriticalRecordsOnly) {
    struct Case {
        std::uint8_t level;
        FieldMap fields;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {kError, {}, std::nullopt},
        {kCritical, {}, "auth\nLost the session.\n\n"},
        {kCritical,
         {{"error", Json{{"name", "IoError"}, {"message", "timeout after 30s at step 4"}}}},
         "auth\nLost the session.\nIoError\ntimeout after # at step #"},
        {kCritical,
         {{"error", "v1.2.3 failed: 0x1f, node-42 ok"}},
         "auth\nLost the session.\nError\n#.#.# failed: #, # ok"},
        {kCritical, {{"error", Json{{"message", "3.14 apples"}}}}, "auth\nLost the session.\nError\n#.# apples"},
    };
    for (const auto& c : cases) {
        const auto record = format_record_at(kNoon, c.level, "auth", "Lost the session.", "main", c.fields, "v", "s");
        EXPECT_EQ(record.fingerprint, c.expected);
    }
}

std::exception_ptr chain_of_three() {
    try {
        try {
            try {
                throw IoError::from_errno(ENOENT);
            } catch (...) {
                rethrow_with("Failed to read the session record.");
            }
        } catch (...) {
            rethrow_with("Sign-in failed.");
        }
    } catch (...) {
        return std::current_exception();
    }
}

TEST(RenderErrorChain, StackNamesEveryCause) {
    const Json object = render_error_chain("IoError", chain_of_three());
    EXPECT_EQ(json_text(object),
              "{\"name\":\"IoError\",\"message\":\"Sign-in failed.\",\"stack\":\"IoError: Sign-in failed.\\n"
              "Caused by: Failed to read the session record.\\nCaused by: No such file or directory (os error 2)\"}");
}

TEST(JsonText, FloatsReadBackAsFloats) {
    EXPECT_EQ(json_text(Json(0.5)), "0.5");
    EXPECT_EQ(json_text(Json(2.0)), "2.0");
    EXPECT_EQ(json_text(Json(1e300)), "1e300");
    EXPECT_EQ(json_text(Json(-2.5e-7)), "-2.5e-7");
    EXPECT_EQ(json_text(Json(1e16)), "1e16");
    EXPECT_EQ(json_text(Json(123456.0)), "123456.0");
    EXPECT_EQ(json_text(Json(std::nan(""))), "null");
}

}  // namespace
}  // namespace zantrove
