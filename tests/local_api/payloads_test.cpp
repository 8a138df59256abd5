/*
 * Checks how the daemon's status, probe and agent page replies are decoded, by reading JSON text
 * into a struct, writing the struct back and comparing strings. A failed decode is turned into its
 * rendered error chain, so accepted and refused inputs share one table with one expected column.
 * The second test decodes a ping kind straight from text, where error messages also carry a line
 * and column.
 */
#include "apps/service/src/local_api/payloads.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/base/src/json_decode.hpp"
#include "tests/local_api/payload_forms.hpp"

namespace zantrove {
namespace {

using OrderedJson = nlohmann::ordered_json;
using testing::page_json;
using testing::probe_json;
using testing::status_json;

using Reader = std::function<OrderedJson(const OrderedJson&)>;
// Each reader joins a decoder to its writer, so an expected string depends on both: a key dropped
// by either side shows up as a mismatch. The common signature lets one table mix the three payload
// types.
const Reader kProbe = [](const OrderedJson& data) { return probe_json(read_probe(data)); };
const Reader kStatus = [](const OrderedJson& data) { return status_json(read_daemon_status(data)); };
const Reader kPage = [](const OrderedJson& data) { return page_json(read_agent_page(data)); };

// The record as the dashboard would get it, or the rendered failure.
std::string read(const Reader& reader, const std::string& data) {
    // Parsing happens inside the try as well, so a typo in a case's JSON comes back as a
    // mismatched string that names the case instead of ending the test.
    try {
        return reader(OrderedJson::parse(data)).dump();
    } catch (...) {
        return render_chain(std::current_exception());
    }
}

// Compared byte for byte with dump(), which without an indent writes no spaces. The keys must
// therefore stand in the order in which status_json assigns them, and a new status field has to be
// added here too.
const std::string kEmptyStatus =
    R"({"workspaceId":"","effectivePolicy":null,"lastSyncAt":null,"lastSyncError":null,"signInRequired":false,)"
    R"("runtimes":{"codex":false,"claude":false,"multiwork":false,"errors":[]},"failedPings":[],)"
    R"("failedPingsError":null})";
// Outer message of a refused status, ending in the separator that render_chain puts before the
// cause. Cases append only the inner message, so the wording of both levels is checked.
const std::string kUnreadableStatus = "The local daemon returned an unreadable status payload.: ";
const std::string kUnreadableList = "The local daemon returned an unreadable agent list.: ";
const std::string kUnreadableProbe = "The local daemon returned an unreadable probe.: ";

// Leaves out the optional keys from deliveredAt to senderAcknowledgedAt, which the full status
// case then expects as null. Its createdAt of 5 comes back as 5.0, and the unfamiliar status text
// passes through unchanged, unlike an unknown kind, which is refused.
const std::string kPing =
    R"({"id":"p1","kind":"ping","senderAgentId":"a1","senderName":"ann","recipientAgentId":"a2",)"
    R"("recipientName":"bob","message":"hi","status":"whatever-new","deliveryStatus":"undeliverable",)"
    R"("createdAt":5})";
// Has no embeddingStatus or embeddingError, so the agent case that embeds it expects both as null.
// Its whole-number times come back as 1.0 and 2.0.
const std::string kRuntime =
    R"({"threadId":"t","cwd":"/w","currentWork":"tests","status":"busy","lastSeenAt":1,"lastActiveAt":2})";

// Covers the difference between a missing key, a null and a wrong type. A missing signInRequired
// becomes false, for example, while an explicit null is refused; lastSyncAt accepts both, because
// it is optional.
TEST(ReplyPayloads, ReadByTheRulesAndWrittenForTheDashboard) {
    struct Case {
        const char* name;
        // Refers to one of the namespace-level readers, which outlive the table, so no
        // std::function is copied per case.
        const Reader& reader;
        std::string data;
        std::string expected;
    };
    // Array input fills fields by position. For a status, ["ws",null,7.5] sets workspaceId, leaves
    // effectivePolicy empty, sets lastSyncAt to 7.5 and gives the remaining fields their defaults.
    // A probe has no such defaults in array form: one element or three are refused, and only two
    // are read. Unknown keys are skipped in a status or a probe, but the policy object refuses
    // them.
    const Case cases[] = {
        {"empty status takes every default", kStatus, "{}", kEmptyStatus},
        {"status as an empty array takes every default", kStatus, "[]", kEmptyStatus},
        {"status array leaving off its trailing fields", kStatus, R"(["ws",null,7.5])",
         R"({"workspaceId":"ws","effectivePolicy":null,"lastSyncAt":7.5,"lastSyncError":null,"signInRequired":false,)"
         R"("runtimes":{"codex":false,"claude":false,"multiwork":false,"errors":[]},"failedPings":[],)"
         R"("failedPingsError":null})"},
        {"null lastSyncAt reads as none", kStatus, R"({"lastSyncAt":null})", kEmptyStatus},
        {"null effectivePolicy reads as none", kStatus, R"({"effectivePolicy":null})", kEmptyStatus},
        {"null signInRequired is refused", kStatus, R"({"signInRequired":null})",
         kUnreadableStatus + "invalid type: null, expected a boolean"},
        {"null workspaceId is refused", kStatus, R"({"workspaceId":null})",
         kUnreadableStatus + "invalid type: null, expected a string"},
        {"null runtimes is refused", kStatus, R"({"runtimes":null})",
         kUnreadableStatus + "invalid type: null, expected struct RuntimeAvailability"},
        {"policy with a third key is refused", kStatus,
         R"({"effectivePolicy":{"read_only":true,"network_access":false,"readOnly":true}})",
         kUnreadableStatus + "unknown field `readOnly`, expected `read_only` or `network_access`"},
        {"runtimes without multiwork and errors", kStatus, R"({"runtimes":{"codex":true,"claude":false}})",
         R"({"workspaceId":"","effectivePolicy":null,"lastSyncAt":null,"lastSyncError":null,"signInRequired":false,)"
         R"("runtimes":{"codex":true,"claude":false,"multiwork":false,"errors":[]},"failedPings":[],)"
         R"("failedPingsError":null})"},
        {"runtimes without claude is refused", kStatus, R"({"runtimes":{"codex":true}})",
         kUnreadableStatus + "missing field `claude`"},
        {"full status with a failed ping and skipped keys", kStatus,
         R"({"workspaceId":"ws","effectivePolicy":{"network_access":true,"read_only":false},"lastSyncAt":1.5,)"
         R"("lastSyncError":"offline","signInRequired":true,"future":{"x":[null]},)"
         R"("runtimes":{"codex":true,"claude":true,"multiwork":true,"errors":["no node"]},)"
         R"("failedPings":[)" +
             kPing + R"(],"failedPingsError":"partial"})",
         R"({"workspaceId":"ws","effectivePolicy":{"read_only":false,"network_access":true},"lastSyncAt":1.5,)"
         R"("lastSyncError":"offline","signInRequired":true,)"
         R"("runtimes":{"codex":true,"claude":true,"multiwork":true,"errors":["no node"]},)"
         R"("failedPings":[{"id":"p1","kind":"ping","senderAgentId":"a1","senderName":"ann","recipientAgentId":"a2",)"
         R"("recipientName":"bob","message":"hi","status":"whatever-new","deliveryStatus":"undeliverable",)"
         R"("createdAt":5.0,"deliveredAt":null,"response":null,"responseThreadId":null,"respondedAt":null,)"
         R"("error":null,"acknowledgedAt":null,"senderAcknowledgedAt":null}],"failedPingsError":"partial"})"},
        {"failed ping of an unknown kind is refused", kStatus, R"({"failedPings":[{"id":"p1","kind":"Ask"}]})",
         kUnreadableStatus + "unknown variant, expected `ask` or `ping`"},
        {"probe without keys", kProbe, "{}", R"({"version":null,"executable":null})"},
        {"probe with both", kProbe, R"({"version":"1.2.3","executable":"/opt/z","pid":7})",
         R"({"version":"1.2.3","executable":"/opt/z"})"},
        {"probe in array form", kProbe, R"(["1.2.3",null])", R"({"version":"1.2.3","executable":null})"},
        {"probe array too short", kProbe, R"(["1.2.3"])",
         kUnreadableProbe + "invalid length 1, expected struct Probe with 2 elements"},
        {"probe array too long", kProbe, R"(["1",null,3])",
         kUnreadableProbe + "invalid length 3, expected fewer elements in array"},
        {"probe data null is refused", kProbe, "null", kUnreadableProbe + "invalid type: null, expected struct Probe"},
        {"page without cursor", kPage, R"({"agents":[]})", R"({"agents":[],"cursor":null})"},
        {"page with null cursor", kPage, R"({"agents":[],"cursor":null})", R"({"agents":[],"cursor":null})"},
        {"page without agents is refused", kPage, R"({"cursor":"c"})", kUnreadableList + "missing field `agents`"},
        {"agent times: integer becomes a float, a fraction stays", kPage,
         R"({"agents":[{"id":"a","workspaceId":"w","name":"n","createdAt":1700000000000},)"
         R"({"id":"b","workspaceId":"w","name":"m","description":"d","createdAt":12.75,"runtime":null}],)"
         R"("cursor":"next"})",
         R"({"agents":[{"id":"a","workspaceId":"w","name":"n","description":null,"createdAt":1700000000000.0,)"
         R"("runtime":null},{"id":"b","workspaceId":"w","name":"m","description":"d","createdAt":12.75,)"
         R"("runtime":null}],"cursor":"next"})"},
        {"agent with a runtime", kPage,
         R"({"agents":[{"id":"a","workspaceId":"w","name":"n","createdAt":1,"runtime":)" + kRuntime + "}]}",
         R"({"agents":[{"id":"a","workspaceId":"w","name":"n","description":null,"createdAt":1.0,"runtime":)"
         R"({"threadId":"t","cwd":"/w","currentWork":"tests","embeddingStatus":null,"embeddingError":null,)"
         R"("status":"busy","lastSeenAt":1.0,"lastActiveAt":2.0}}],"cursor":null})"},
        {"runtime without lastSeenAt is refused", kPage,
         R"({"agents":[{"id":"a","workspaceId":"w","name":"n","createdAt":1,"runtime":)"
         R"({"threadId":"t","cwd":"/w","currentWork":"x","status":"idle","lastActiveAt":2}}]})",
         kUnreadableList + "missing field `lastSeenAt`"},
        {"agent time as text is refused", kPage,
         R"({"agents":[{"id":"a","workspaceId":"w","name":"n","createdAt":"1"}]})",
         kUnreadableList + "invalid type: string, expected f64"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing case by name.
    for (const auto& c : cases)
        EXPECT_EQ(read(c.reader, c.data), c.expected) << c.name;
}

// A kind may be a plain string or an object with the name as its key and null as its value. Names
// are case-sensitive, and a payload other than null is refused.
TEST(ReplyPayloads, PingKindReadsOnlyItsExactNames) {
    // Columns count from 1 and point at the last character read. "Ask" with its quotes is five
    // characters long, giving column 5; in {"ping":1} the digit is the ninth character, giving
    // column 9.
    const std::pair<std::string, std::string> cases[] = {
        {R"("ask")", "ask"},
        {R"("ping")", "ping"},
        {R"({"ping":null})", "ping"},
        {R"("Ask")", "unknown variant, expected `ask` or `ping` at line 1 column 5"},
        {R"({"ping":1})", "invalid type: integer, expected unit variant at line 1 column 9"},
        {"3", "invalid type: integer, expected enum PingKind at line 1 column 1"},
    };
    for (const auto& [text, expected] : cases) {
        // Success and failure are both compared with the same expected text. A case that should be
        // refused but is accepted still fails, since a kind name does not equal an error message.
        try {
            EXPECT_EQ(to_string(json::decode_text<PingKind>(text)), expected) << text;
        } catch (const std::exception& e) {
            EXPECT_EQ(render_chain(e), expected) << text;
        }
    }
}

}  // namespace
}  // namespace zantrove
