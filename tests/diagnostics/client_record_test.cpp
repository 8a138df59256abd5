/*
 * Checks records from the renderer in two steps: which JSON shapes decode into a ClientRecord, and
 * how client_log then writes a decoded record to the log file. The decoding table needs no logger.
 * The second test reads the file back through NewLines, which has to be made before the first
 * record is logged, since it returns what was appended after that point.
 */
#include "apps/service/src/diagnostics/client_record.hpp"

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/client_log.hpp"
#include "packages/base/src/json_decode.hpp"
#include "tests/diagnostics/logger_fixture.hpp"

namespace zantrove {
namespace {

// Turns the decoder's exception into text, so that success and failure fit one column of the
// table. An exception other than DecodeError escapes and fails the test.
std::string decode_failure(std::string_view text) {
    try {
        json::decode_text<ClientRecord>(text);
    } catch (const DecodeError& e) {
        return e.what();
    }
    return "decoded";
}

TEST(ClientRecordDecoding, StrictShape) {
    struct Case {
        const char* text;
        const char* outcome;  // "decoded" or the start of the fault
    };
    // The array form fills the fields by position: level, msg, scope, source, error. A level just
    // has to fit a u8 here, so 9 decodes while 256 and -1 do not.
    const Case cases[] = {
        {R"({"level":2,"msg":"m","scope":"ui"})", "decoded"},
        {R"({"level":9,"msg":"m","scope":"ui","source":null,"error":null})", "decoded"},
        {R"([0,"m","ui","app.tsx",["TypeError","x",null]])", "decoded"},
        {R"({"level":256,"msg":"m","scope":"ui"})", "invalid value: integer, expected u8"},
        {R"({"level":-1,"msg":"m","scope":"ui"})", "invalid value: integer, expected u8"},
        {R"({"level":1.5,"msg":"m","scope":"ui"})", "invalid type: floating point"},
        {R"({"level":1,"msg":"m","scope":"ui","extra":1})", "unknown field `extra`"},
        {R"({"level":1,"msg":"m","scope":"ui","error":{"name":"E","message":"x","cause":1}})", "unknown field `cause`"},
        {R"({"level":1,"msg":"m"})", "missing field `scope`"},
        {R"({"level":1,"msg":5,"scope":"ui"})", "invalid type: integer"},
        {R"("just text")", "invalid type: string, expected struct ClientRecord"},
        {R"({"level":1,"msg":"m","scope":"ui","error":"boom"})", "invalid type: string, expected struct ClientError"},
        {R"([1,"m","ui",null,null,6])", "invalid length 6"},
    };
    for (const auto& c : cases) {
        const std::string outcome = decode_failure(c.text);
        // Compares the start alone, so a fault may go on after the expected words.
        EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.text << " gave " << outcome;
    }
}

TEST(ClientLog, WritesRendererRecords) {
    NewLines lines;
    client_log(json::decode_text<ClientRecord>(R"({"level":2,"msg":"Poll failed.","scope":"dashboard"})"));
    client_log(json::decode_text<ClientRecord>(R"({"level":9,"msg":"m","scope":"ui","source":"app.tsx"})"));
    client_log(json::decode_text<ClientRecord>(
        R"({"level":1,"msg":"Crashed.","scope":"bad scope","error":{"name":"TypeError","message":"x is undefined"}})"));
    const auto json = lines.json();
    ASSERT_EQ(json.size(), 3u);
    EXPECT_EQ(json[0]["level"], 2);
    EXPECT_EQ(json[0]["msg"], "Poll failed.");
    EXPECT_EQ(json[0]["scope"], "dashboard");
    EXPECT_EQ(json[0]["source"], "renderer");
    EXPECT_FALSE(json[0].contains("error"));
    // The decoder let 9 through; the range is narrowed at writing.
    EXPECT_EQ(json[1]["level"], 3);
    EXPECT_EQ(json[1]["source"], "renderer app.tsx");
    EXPECT_EQ(json[2]["scope"], "app");
    // The renderer sent no stack, so one is built from name and message. Comparing the dump also
    // fixes the order of the keys.
    EXPECT_EQ(json[2]["error"].dump(),
              R"({"name":"TypeError","message":"x is undefined","stack":"TypeError: x is undefined"})");
}

}  // namespace
}  // namespace zantrove
