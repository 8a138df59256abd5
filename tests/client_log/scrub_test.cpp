#include "packages/client-log/src/scrub.hpp"

#include <gtest/gtest.h>

#include "packages/client-log/src/json_text.hpp"

namespace zantrove {
namespace {

TEST(ScrubText, RedactionRules) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        // 1. authorization credentials after their scheme word
        {"Authorization: Bearer abc.DEF-123_~+/=", "Authorization: Bearer [redacted]"},
        {"basic dXNlcjpwYXNz tail", "basic [redacted] tail"},
        // 2. JSON Web Tokens
        {"jwt eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM done", "jwt [jwt] done"},
        // 3. vendor keys and tokens
        {"key sk_live_abcdefghijkl end", "key [key] end"},
        {"ghp_ABCDEFGHIJKLmnop and xoxb-123456789012-abc", "[key] and [key]"},
        // the chat service's bot, app-level, user and refresh tokens in their current forms
        {"bot xoxb-1234567890-0987654321-AbCdEfGhIjKl", "bot [key]"},
        {"app xapp-1-A0123456789-1234567890123-abcdef0123456789", "app [key]"},
        {"user xoxp-1234567890-0987654321-1122334455-abcdef", "user [key]"},
        {"refresh xoxe-1-My0xLTEyMzQ1Njc4OTAx and xoxe.xoxp-1-AbCdEfGhIjKlMnOp", "refresh [key] and xoxe.[key]"},
        {"task_abcdefghijklmnop stays", "task_abcdefghijklmnop stays"},
        {"sk_short stays", "sk_short stays"},
        // 4. secret-named assignments
        {"refresh_token=abc123&next=1", "refresh_token=[redacted]&next=1"},
        {"{\"client_secret\": \"s3cr3t\", \"a\":1}", "{\"client_secret\": \"[redacted]\", \"a\":1}"},
        {"Password: hunter2;", "Password: [redacted];"},
        // 5. secret query parameters (the URL rule then hides the whole query)
        {"callback ?code=xyz&state=abc", "callback ?code=[redacted]&state=[redacted]"},
        // 6. URLs with a query or fragment
        {"GET https://user:pw@api.example.com/v1/x?a=1#f now", "GET https://api.example.com/v1/x?[redacted] now"},
        {"wss://host/path#frag", "wss://host/path?[redacted]"},
        // 7. user information without a query
        {"see https://user:pw@example.com/path", "see https://[redacted]@example.com/path"},
        // 8. e-mail addresses
        {"mail ada.lovelace+x@mail.example.org now", "mail [email] now"},
        // 9. home folders on macOS and Linux
        {"open /home/ada/projects/x and /Users/bob/y", "open ~/projects/x and ~/y"},
        // 10. home folders on Windows
        {"C:\\Users\\Ada\\AppData\\x", "~\\AppData\\x"},
        {"c:\\users\\ada\\x", "~\\x"},
        // ASCII-only case-insensitivity: the Kelvin sign is not a "k"
        {"to\xE2\x84\xAA"
         "en=abc",
         "to\xE2\x84\xAA"
         "en=abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrub_text(c.input, 400), c.expected) << c.input;
}

TEST(ScrubText, CutsWithTheExcessInTheSuffix) {
    EXPECT_EQ(scrub_text(std::string(250, 'x'), 200), std::string(188, 'x') + " [+50 chars]");
    EXPECT_EQ(scrub_text(std::string(200, 'x'), 200), std::string(200, 'x'));
    // characters, not bytes
    std::string accented;
    for (int i = 0; i < 201; ++i)
        accented += "\xC3\xA9";
    const auto cut = scrub_text(accented, 200);
    EXPECT_TRUE(cut.ends_with(" [+1 chars]"));
    EXPECT_EQ(cut.size(), 189u * 2 + 11);
    EXPECT_EQ(scrub_text("abcdef", 3), " [+3 chars]");  // suffix longer than the limit
}

TEST(ScrubText, ConvexNoise) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"[CONVEX M(teams:create)] [Request ID: 12ab] Server Error: user ada said hi\n    at handler (teams.ts:3)\n"
         "    at run",
         "[CONVEX M(teams:create)] [Request ID: 12ab]\n    at handler (teams.ts:3)\n    at run"},
        {"[CONVEX Q(users:get)] Uncaught Error: secret stuff\nmore lines", "[CONVEX Q(users:get)]"},
        {"Failed.\n  Object: {\"email\":\"x\"}\nnext", "Failed.\n  Object:\nnext"},
        {"Value: 42 at start", "Value:"},
        {"no noise here", "no noise here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrub_text(c.input, 4000), c.expected) << c.input;
}

TEST(ScrubField, DropsNullsReservedAndSensitiveNames) {
    const char* dropped[] = {"t",           "msg",         "level",     "scope",   "source",     "version",
                             "session",     "accessToken", "MY_SECRET", "passwd",  "Cookie",     "authorization",
                             "credentials", "apiKey",      "api-key",   "API_KEY", "privateKey", "auth",
                             "Headers",     "header",      "BODY",      "message", "email",      "query"};
    for (const char* name : dropped)
        EXPECT_EQ(scrub_field(name, "x"), std::nullopt) << name;
    EXPECT_EQ(scrub_field("workspace", nullptr), std::nullopt);
    for (const char* kept : {"author", "authMode", "bodyLength", "headerCount", "messageCount", "endpoint"}) {
        EXPECT_EQ(scrub_field(kept, "x"), Json("x")) << kept;
    }
}

TEST(ScrubField, ValuesAndArrays) {
    EXPECT_EQ(scrub_field("count", 3), Json(3));
    EXPECT_EQ(scrub_field("ok", false), Json(false));
    EXPECT_EQ(scrub_field("where", Json::object({{"a", 1}})), std::nullopt);
    EXPECT_EQ(scrub_field("path", "/home/ada/x"), Json("~/x"));

    Json strings = Json::array();
    for (int i = 0; i < 25; ++i)
        strings.push_back("s" + std::to_string(i));
    const auto kept = scrub_field("names", strings);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->size(), 21u);
    EXPECT_EQ((*kept)[19], "s19");
    EXPECT_EQ((*kept)[20], "+5 items");

    const auto mixed = scrub_field("mixed", Json::array({1, Json::array({2}), nullptr, Json::object(), "a"}));
    EXPECT_EQ(json_text(*mixed), "[1,null,\"a\"]");
}

TEST(ScrubField, ErrorsAreNormalised) {
    struct Case {
        Json input;
        const char* expected;
    };
    Json deep = "root";
    for (int i = 6; i >= 1; --i)
        deep = Json{{"message", "level " + std::to_string(i)}, {"cause", deep}};
    const Case cases[] = {
        {"disk full", R"({"name":"Error","message":"disk full"})"},
        {42, R"({"name":"Error","message":"42"})"},
        {Json::array({1, "a"}), R"({"name":"Error","message":"[1,\"a\"]"})"},
        {Json{{"name", ""}, {"message", "m"}, {"extra", 1}}, R"({"name":"Error","message":"m","stack":": m"})"},
        {Json{{"name", "TypeError"}, {"message", "x"}, {"stack", "TypeError: x\n    at f"}, {"code", 7}},
         R"({"name":"TypeError","message":"x","stack":"TypeError: x\n    at f","code":7})"},
        {Json{{"code", "E_TOKEN"}}, R"({"name":"Error","message":"","code":"E_TOKEN"})"},
        {Json{{"message", "top"}, {"cause", Json{{"name", "IoError"}, {"message", "os"}, {"cause", "text"}}}},
         R"({"name":"Error","message":"top","stack":"Error: top\nCaused by: IoError: os\nCaused by: text"})"},
        {deep, R"({"name":"Error","message":"level 1","stack":"Error: level 1\nCaused by: Error: level 2\n)"
               R"(Caused by: Error: level 3\nCaused by: Error: level 4\nCaused by: Error: level 5"})"},
        {Json{{"message", "token=abc"}},
         R"({"name":"Error","message":"token=[redacted]","stack":"Error: token=[redacted]"})"},
    };
    for (const auto& c : cases) {
        const auto kept = scrub_field("error", c.input);
        ASSERT_TRUE(kept);
        EXPECT_EQ(json_text(*kept), c.expected) << c.input.dump();
    }
}

TEST(ScrubField, ErrorPartsAreBounded) {
    const auto kept = scrub_field(
        "error",
        Json{{"name", std::string(100, 'n')}, {"message", std::string(700, 'm')}, {"stack", std::string(5000, 's')}});
    EXPECT_EQ((*kept)["name"].get<std::string>().size(), 80u);
    EXPECT_EQ((*kept)["message"].get<std::string>().size(), 600u);
    EXPECT_EQ((*kept)["stack"].get<std::string>().size(), 4000u);
}

}  // namespace
}  // namespace zantrove
