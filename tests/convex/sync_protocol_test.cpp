/*
 * Pins the JSON text of messages sent to a Convex server and the decoding of messages that come
 * back. Encoders are compared as whole strings, so key order and the lack of spaces matter as much
 * as the values. Decoding yields a variant: the tests pick the expected alternative with std::get,
 * which throws if another one is held, and then read its fields. Malformed input must raise
 * DecodeError rather than produce a partial message.
 */
#include "apps/service/src/convex/sync_protocol.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"

namespace zantrove::convex_sync {
namespace {

TEST(SyncMessages, ClientMessagesAreCompactWithOneArgumentObject) {
    EXPECT_EQ(encode_connect("0b9f3a52-6c1e-4f0a-9d55-3c2b7e1f8a40", 0, "InitialConnect", 1724250000123),
              R"({"type":"Connect","sessionId":"0b9f3a52-6c1e-4f0a-9d55-3c2b7e1f8a40","connectionCount":0,)"
              R"("lastCloseReason":"InitialConnect","clientTs":1724250000123})");
    EXPECT_EQ(encode_authenticate("eyJ", 0),
              R"({"type":"Authenticate","tokenType":"User","value":"eyJ","baseVersion":0})");
    // The arguments are the base version, the new version, the queries to add and the query ids to
    // remove. Both kinds of change end up in the single modifications array.
    EXPECT_EQ(encode_modify_query_set(0, 1, {{0, "users:me", {{"trace", ConvexValue("t")}}}}, {}),
              R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[)"
              R"({"type":"Add","queryId":0,"udfPath":"users:me","args":[{"trace":"t"}]}]})");
    EXPECT_EQ(
        encode_modify_query_set(1, 2, {}, {0}),
        R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[{"type":"Remove","queryId":0}]})");
    // With no arguments, args is still an array holding one empty object, not an empty array.
    EXPECT_EQ(encode_request(ConvexCallKind::action, 1, "users:ensureMe", {}),
              R"({"type":"Action","requestId":1,"udfPath":"users:ensureMe","args":[{}]})");
    EXPECT_EQ(encode_request(ConvexCallKind::mutation, 2, "a/b:c", {{"n", ConvexValue::integer(42)}}),
              R"({"type":"Mutation","requestId":2,"udfPath":"a/b:c","args":[{"n":{"$integer":"KgAAAAAAAAA="}}]})");
}

TEST(SyncMessages, TransitionWithUpdatedFailedAndRemovedQueries) {
    auto message = decode_server_message(
        R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},)"
        R"("endVersion":{"querySet":1,"identity":1,"ts":"FW1TWT3E7Rc="},"modifications":[)"
        R"({"type":"QueryUpdated","queryId":0,"value":null,"logLines":[],"journal":null},)"
        R"({"type":"QueryFailed","queryId":1,"errorMessage":"boom","logLines":[],"journal":null,"errorData":null},)"
        R"({"type":"QueryFailed","queryId":2,"errorMessage":"plain","logLines":[],"journal":null},)"
        R"({"type":"QueryRemoved","queryId":3}],"clientClockSkew":-35,"serverTs":1724250000456789012})");
    // A reference into the variant, so message must stay alive while transition is used.
    auto& transition = std::get<Transition>(message);
    EXPECT_EQ(transition.start_version, (StateVersion{0, 0, 0}));
    // The timestamp travels as base64 of eight bytes, least significant first, and is compared as
    // an unsigned 64-bit number.
    EXPECT_EQ(transition.end_version, (StateVersion{1, 1, 0x17EDC43D59536D15ull}));
    // Guards the indexing below, which would run past the end if entries were missing.
    ASSERT_EQ(transition.modifications.size(), 4u);
    EXPECT_TRUE(transition.modifications[0].outcome.success);
    EXPECT_TRUE(transition.modifications[0].outcome.value.is_null());
    EXPECT_EQ(transition.modifications[1].outcome.error_message, "boom");
    EXPECT_EQ(transition.modifications[1].outcome.error_data, ConvexValue());  // present though null
    // This entry has no errorData key, so the optional stays empty. The entry before it sends an
    // explicit null, which is kept as a null value; callers can tell the two apart.
    EXPECT_EQ(transition.modifications[2].outcome.error_data, std::nullopt);
    EXPECT_EQ(transition.modifications[3].kind, QueryModification::Kind::removed);
}

TEST(SyncMessages, Responses) {
    // Taking the alternative by value keeps it usable after the temporary variant is gone. With
    // success false, the result field carries the error message instead of a return value.
    auto action = std::get<ActionResponse>(decode_server_message(
        R"({"type":"ActionResponse","requestId":1,"success":false,"result":"[Request ID: 8f] Server Error","logLines":[],"errorData":{"code":"TAKEN"}})"));
    EXPECT_EQ(action.request_id, 1u);
    EXPECT_EQ(action.outcome.error_message, "[Request ID: 8f] Server Error");
    EXPECT_EQ(action.outcome.error_data, ConvexValue(ConvexValue::Object{{"code", ConvexValue("TAKEN")}}));

    // With success true, the result field is decoded as a value. The same base64 text gives 42 in
    // both places: once inside an $integer wrapper, once as the bare commit timestamp.
    auto mutation = std::get<MutationResponse>(decode_server_message(
        R"({"type":"MutationResponse","requestId":4,"success":true,"result":{"$integer":"KgAAAAAAAAA="},"ts":"KgAAAAAAAAA=","logLines":[]})"));
    EXPECT_EQ(mutation.outcome.value, ConvexValue::integer(42));
    EXPECT_EQ(mutation.ts, 42u);

    EXPECT_EQ(
        std::get<AuthError>(decode_server_message(
                                R"({"type":"AuthError","error":"expired","baseVersion":0,"authUpdateAttempted":true})"))
            .error,
        "expired");
    EXPECT_TRUE(std::holds_alternative<Ping>(decode_server_message(R"({"type":"Ping"})")));
    // A type without a decoded form here is not an error; it comes back as Ignored with its type
    // name preserved.
    EXPECT_EQ(std::get<Ignored>(decode_server_message(R"({"type":"TransitionChunk"})")).type, "TransitionChunk");
}

TEST(SyncMessages, MalformedMessagesAreDecodeErrors) {
    // In order: a top level that is not an object, a missing type, text that is not JSON, a
    // timestamp of three bytes instead of eight, a negative query set version, a failed action
    // whose result is not a string, and a successful mutation without ts. Adjacent literals with
    // no comma between them form one message.
    for (const char* text : {
             "[]",
             R"({"kind":"Ping"})",
             "not json",
             R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAA"},)"
             R"("endVersion":{"querySet":1,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
             R"({"type":"Transition","startVersion":{"querySet":-1,"identity":0,"ts":"AAAAAAAAAAA="},)"
             R"("endVersion":{"querySet":1,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
             R"({"type":"ActionResponse","requestId":1,"success":false,"result":7,"logLines":[]})",
             R"({"type":"MutationResponse","requestId":1,"success":true,"result":null,"logLines":[]})",
         }) {
        EXPECT_THROW(decode_server_message(text), DecodeError) << text;
    }
}

}  // namespace
}  // namespace zantrove::convex_sync
