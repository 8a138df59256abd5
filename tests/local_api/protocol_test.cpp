/*
 * Pins the bytes of the local request protocol in both directions. A table of requests goes
 * through request_line and each result is compared with the full expected line, so field order,
 * null fields and the final line feed all count. Replies go the other way: decode_local_reply
 * turns text into a value or an error, which outcome flattens to one string for comparison, column
 * numbers included. A last test gives the decoder a very wide object with one repeated key and
 * checks member count and order.
 */
#include "apps/service/src/local_api/protocol.hpp"

#include <string>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

using R = LocalRequest;

// One row of the request table: request and trace go in, expected is the whole line with its line
// feed. The name becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
struct LineCase {
    const char* name;
    LocalRequest request;
    std::optional<std::string> trace;
    std::string expected;
};

// Test names say which case failed; the default printer would dump the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

// Fixes each field but the description, so the report_agents row can show both forms: no value is
// written as null, "docs" as a string. The last field needs more than 32 bits and must come out as
// a plain integer.
HostedAgent hosted(std::optional<std::string> description) {
    return HostedAgent{"s1",    "reviewer",           std::move(description), "/src/app",
                       "tests", RuntimeStatus::error, 1734393600123ull};
}

class RequestLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RequestLine, IsExactlyTheWireBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(request_line(c.request, c.trace), c.expected);
}

const std::string kTrace = "0123456789abcdef0123456789abcdef";
// The end shared by untraced lines of protocol version 4. It starts with a key, so the text before
// it must end in a comma, and it closes the object. Mcp rows spell out their own end because they
// carry version 2, and a traced line can't use it because trace follows cancelOnDisconnect.
const std::string kTail = R"("protocolVersion":4,"cancelOnDisconnect":true})"
                          "\n";

// Absent optionals such as cursor and the context names are written as null, while an absent trace
// leaves no key at all. The mcp body keeps its own key order, z before a. In the last row the line
// feed in the cursor must come out as a backslash and an n, since a raw one would end the line
// early.
INSTANTIATE_TEST_SUITE_P(
    Commands, RequestLine,
    ::testing::Values(
        LineCase{"status_untraced", {R::Status{}}, std::nullopt, R"({"command":"status",)" + kTail},
        LineCase{"status_traced",
                 {R::Status{}},
                 kTrace,
                 R"({"command":"status","protocolVersion":4,"cancelOnDisconnect":true,"trace":")" + kTrace + "\"}\n"},
        LineCase{"probe", {R::Probe{}}, std::nullopt, R"({"command":"probe",)" + kTail},
        LineCase{"shutdown", {R::Shutdown{}}, std::nullopt, R"({"command":"shutdown",)" + kTail},
        LineCase{"activity", {R::Activity{}}, std::nullopt, R"({"command":"activity",)" + kTail},
        LineCase{"mcp_tools", {R::McpTools{}}, std::nullopt, R"({"command":"mcpTools",)" + kTail},
        LineCase{"agents_without_cursor", {R::Agents{}}, std::nullopt, R"({"command":"agents","cursor":null,)" + kTail},
        LineCase{
            "agents_with_cursor", {R::Agents{"c2"}}, std::nullopt, R"({"command":"agents","cursor":"c2",)" + kTail},
        LineCase{"apply_policy",
                 {R::ApplyPolicy{{false, true}}},
                 std::nullopt,
                 R"({"command":"applyPolicy","policy":{"read_only":false,"network_access":true},)" + kTail},
        LineCase{"mcp_carries_protocol_2",
                 {R::Mcp{{}, nlohmann::ordered_json::parse(R"({"z":1,"a":[true]})")}},
                 std::nullopt,
                 R"({"command":"mcp","context":{"name":null,"codexThreadId":null,"claudeSessionId":null},)"
                 R"("body":{"z":1,"a":[true]},"protocolVersion":2,"cancelOnDisconnect":true})"
                 "\n"},
        LineCase{"mcp_with_context",
                 {R::Mcp{{"ann", "th", std::nullopt}, nullptr}},
                 std::nullopt,
                 R"({"command":"mcp","context":{"name":"ann","codexThreadId":"th","claudeSessionId":null},)"
                 R"("body":null,"protocolVersion":2,"cancelOnDisconnect":true})"
                 "\n"},
        LineCase{"report_agents",
                 {R::ReportAgents{Provider::multiwork, "host-1", {hosted(std::nullopt), hosted("docs")}}},
                 std::nullopt,
                 R"({"command":"reportAgents","provider":"multiwork","reporter":"host-1","agents":[)"
                 R"({"sessionId":"s1","name":"reviewer","description":null,"cwd":"/src/app","currentWork":"tests",)"
                 R"("status":"error","lastActiveAt":1734393600123},)"
                 R"({"sessionId":"s1","name":"reviewer","description":"docs","cwd":"/src/app","currentWork":"tests",)"
                 R"("status":"error","lastActiveAt":1734393600123}],)" +
                     kTail},
        LineCase{"hosted_pings",
                 {R::HostedPings{"host-1"}},
                 std::nullopt,
                 R"({"command":"hostedPings","reporter":"host-1",)" + kTail},
        LineCase{"hosted_ping_failed",
                 {R::HostedPingFailed{"p1", "gone"}},
                 std::nullopt,
                 R"({"command":"hostedPingFailed","pingId":"p1","error":"gone",)" + kTail},
        LineCase{"line_feeds_inside_strings_are_escaped",
                 {R::Agents{"a\nb"}},
                 std::nullopt,
                 R"({"command":"agents","cursor":"a\nb",)" + kTail}),
    [](const auto& info) { return std::string(info.param.name); });

// What a reply decodes to: "ok <data>", "error <message>" or "fault <decoder text>".
std::string outcome(std::string_view text) {
    // Just DecodeError is turned into text; an exception of another type escapes and fails the
    // test, so it can't pass for a fault.
    try {
        const LocalReply reply = decode_local_reply(text);
        if (const auto* ok = std::get_if<LocalReply::Ok>(&reply.value)) return "ok " + ok->data.dump();
        return "error " + std::get<LocalReply::Error>(reply.value).message;
    } catch (const DecodeError& e) {
        return "fault " + render_chain(e);
    }
}

TEST(ReplyEnvelope, AcceptsAndRefusesByTheRules) {
    using namespace std::string_literals;
    // Columns count from 1. Trailing text is reported at its first byte: the object with null data
    // has 27 bytes, so the x after it is column 28. A wrong value is reported at its last byte, as
    // with "OK" at column 14, and a missing or repeated field at the closing bracket, as with
    // column 38 for the double status. Inside data a repeated key is allowed: the last value wins
    // in the first one's place.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"status":"ok","data":{"a":1}})", R"(ok {"a":1})"},
        {R"({"data":[1],"status":"ok"})", "ok [1]"},
        {R"({"status":"ok","data":2,"extra":true,"more":{"x":[]}})", "ok 2"},
        {"{\"status\":\"ok\",\"data\":null}\n", "ok null"},
        {"{\"status\":\"ok\",\"data\":null} \t\r\n ", "ok null"},
        {R"({"status":"ok","data":{"k":1,"j":2,"k":3}})", R"(ok {"k":3,"j":2})"},
        {R"({"status":"ok","data":18446744073709551615})", "ok 18446744073709551615"},
        {R"({"status":"ok","data":null}x)", "fault trailing characters at line 1 column 28"},
        {R"({"status":"ok","data":null}{"status":"ok","data":null})", "fault trailing characters at line 1 column 28"},
        {R"({"status":"ok","status":"ok","data":1})", "fault duplicate field `status` at line 1 column 38"},
        {R"({"status":"ok","data":1,"data":2})", "fault duplicate field `data` at line 1 column 33"},
        {R"({"status":"ok"})", "fault missing field `data` at line 1 column 15"},
        {R"({"data":1})", "fault missing field `status` at line 1 column 10"},
        {R"({"status":"OK","data":1})", "fault unknown variant, expected `ok` or `error` at line 1 column 14"},
        {R"({"status":true,"data":1})", "fault invalid type: boolean, expected variant identifier at line 1 column 14"},
        {R"({"status":"error","message":"disk full"})", "error disk full"},
        {R"({"status":"error","message":3})", "fault invalid type: integer, expected a string at line 1 column 29"},
        {R"({"status":"error","data":null})", "fault missing field `message` at line 1 column 30"},
        {R"(["ok",{"a":1}])", R"(ok {"a":1})"},
        {R"(["error","boom"])", "error boom"},
        {"[]", "fault missing field `status` at line 1 column 2"},
        {R"(["ok"])",
         "fault invalid length 0, expected struct variant LocalReply::Ok with 1 element at line 1 column 6"},
        {R"(["error","a","b"])",
         "fault invalid length 2, expected struct variant LocalReply::Error with 1 element at line 1 column 17"},
        {R"("ok")", "fault invalid type: string, expected internally tagged enum LocalReply at line 1 column 4"},
        // Only white space stands around the reply: no byte-order mark, nothing hidden behind a NUL byte.
        {"\xEF\xBB\xBF{\"status\":\"ok\",\"data\":1}", "fault expected value at line 1 column 1"},
        {"{\"status\":\"ok\",\"data\":1}\0{\"status\":\"error\",\"message\":\"x\"}"s,
         "fault trailing characters at line 1 column 25"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(outcome(text), expected) << text;
}

TEST(ReplyEnvelope, FrameSizedDataOfOneWideObjectDecodesWhole) {
    // Short keys fill the frame; the first key comes again at the end and keeps its place with the last value.
    std::string text = R"({"status":"ok","data":{)";
    std::size_t keys = 0;
    // Stopping 32 bytes short of 2 MiB leaves room for the last pair and the closing braces. A
    // member with a six-digit key takes 12 bytes, so the object gets roughly 184,000 of them; a
    // decoder that compared each new key with all earlier ones would need about 17 billion
    // comparisons.
    while (text.size() < 2 * 1024 * 1024 - 32) {
        if (keys > 0) text += ',';
        text += "\"k" + std::to_string(keys++) + "\":0";
    }
    text += ",\"k0\":1}}";
    const LocalReply reply = decode_local_reply(text);
    const auto& data = std::get<LocalReply::Ok>(reply.value).data;
    const auto& members = data.get_ref<const nlohmann::ordered_json::object_t&>();
    // The repeated k0 must not add a member: keys counts it once, and it has to stay in front with
    // its new value 1.
    ASSERT_EQ(members.size(), keys);
    EXPECT_EQ(members.front().first, "k0");
    EXPECT_EQ(members.front().second, 1);
    EXPECT_EQ(members.back().first, "k" + std::to_string(keys - 1));
}

}  // namespace
}  // namespace zantrove
