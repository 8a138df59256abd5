/*
 * Checks how a log event becomes a line of the log file: its target gives the scope, its field
 * names turn to camel case, an exception chain becomes an error object, and the enclosing span
 * supplies the trace. Tests of the whole path install a LayerScope, log through the facade and
 * read the result with NewLines. The others call the mapping functions and the filter parser
 * directly. The lines land in the program-wide log of the fixture, so a test makes its NewLines
 * before it logs.
 */
#include "apps/service/src/diagnostics/log_layer.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/log_filter.hpp"
#include "apps/service/src/diagnostics/trace.hpp"
#include "apps/service/src/net/http_client.hpp"
#include "packages/base/src/error.hpp"
#include "packages/client-log/src/lib.hpp"
#include "tests/diagnostics/logger_fixture.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;

// The layer alone, behind the default filter, for the scope.
struct LayerScope {
    // Tests declare the LayerScope first; spans and their entered guards, destroyed in reverse
    // order, are then gone before the pipeline is.
    log::ScopedPipeline scope;
    // The directives must parse, because the result is dereferenced at once.
    static std::unique_ptr<log::Pipeline> make(std::string_view directives) {
        std::vector<std::unique_ptr<log::Output>> outputs;
        outputs.push_back(std::make_unique<ClientLogLayer>(*log::Filter::parse(directives)));
        return std::make_unique<log::Pipeline>(std::move(outputs));
    }
    explicit LayerScope(std::string_view directives = log::kDefaultDirectives) : scope(make(directives)) {}
};

// Skips the first seven keys, which come with the record itself, and lists the rest in written
// order, each followed by a comma. One string comparison thus checks both which event fields were
// written and their order; a line without extra fields gives an empty string.
std::string extra_keys(const Json& line) {
    std::string keys;
    int index = 0;
    for (const auto& [key, value] : line.items()) {
        if (index++ >= 7) keys += key + ",";
    }
    return keys;
}

// Builds a chain of two: an IoError for a refused connection, wrapped in a second error with a
// readable message. Root and outermost error differ, so a test can tell which of them a name or a
// message was taken from.
std::exception_ptr io_chain() {
    try {
        try {
            throw IoError::from_errno(ECONNREFUSED);
        } catch (...) {
            rethrow_with("Could not reach the daemon.");
        }
    } catch (...) {
        return std::current_exception();
    }
}

TEST(ScopeForTarget, Table) {
    struct Case {
        const char* target;
        const char* scope;
    };
    // For the program's own targets the second segment is the scope, so "zantrove::auth::session"
    // gives "auth", and a target without one gives "app". For foreign targets it is the first
    // segment: "convex::base_client" gives "convex".
    for (const auto& c : {Case{"zantrove::net", "net"}, Case{"zantrove::auth::session", "auth"},
                          Case{"zantrove_desktop_lib::commands", "commands"}, Case{"zantrove", "app"},
                          Case{"convex::base_client", "convex"}, Case{"hyper", "hyper"}}) {
        EXPECT_EQ(scope_for_target(c.target), c.scope) << c.target;
    }
}

TEST(RecordFieldName, CamelCase) {
    struct Case {
        const char* name;
        const char* written;
    };
    // An underscore is dropped and the next letter raised, even at the start: "_private" gives
    // "Private". Doubled and trailing underscores just vanish. "message" is a rename, not a change
    // of case.
    for (const auto& c : {Case{"duration_ms", "durationMs"}, Case{"error_name", "errorName"}, Case{"message", "msg"},
                          Case{"_private", "Private"}, Case{"trailing_", "trailing"}, Case{"a__b", "aB"},
                          Case{"alreadyCamel", "alreadyCamel"}, Case{"plain", "plain"}}) {
        EXPECT_EQ(record_field_name(c.name), c.written) << c.name;
    }
}

TEST(ErrorKindName, FromTheRootCause) {
    struct Case {
        std::exception_ptr error;
        const char* name;
    };
    // The first row has a wrapper around its IoError and still yields "IoError", since the
    // innermost error decides. The last row throws an int, which is no std::exception, and must
    // fall back to "Error" too.
    const Case cases[] = {
        {io_chain(), "IoError"},
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied))), "IoError"},
        {std::make_exception_ptr(HttpTransportError("Could not connect.")), "HttpError"},
        {std::make_exception_ptr(DecodeError("missing field `id`")), "JsonError"},
        {std::make_exception_ptr(TimeoutError("The daemon did not answer within 5 seconds.")), "Timeout"},
        {std::make_exception_ptr(std::runtime_error("other")), "Error"},
        {std::make_exception_ptr(42), "Error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_kind_name(c.error), c.name);
}

// At the error level a boolean true turns level 1 into 0, and the field is left out of the line
// whatever its value, so false and "yes" disappear without effect. At the warn level the same
// field has no special meaning and is written like other fields.
TEST(ClientLogLayer, CriticalEscalatesOnlyAtTheErrorLevel) {
    LayerScope layer;
    NewLines lines;
    log::error("zantrove::auth", "Lost.", {{"critical", true}});
    log::error("zantrove::auth", "Failed.", {{"critical", false}});
    log::error("zantrove::auth", "Odd.", {{"critical", "yes"}});
    log::warn("zantrove::auth", "Warned.", {{"critical", true}});
    const auto json = lines.json();
    ASSERT_EQ(json.size(), 4u);
    EXPECT_EQ(json[0]["level"], 0);
    EXPECT_FALSE(json[0].contains("critical"));
    EXPECT_EQ(json[1]["level"], 1);
    EXPECT_FALSE(json[1].contains("critical"));
    EXPECT_EQ(json[2]["level"], 1);
    EXPECT_FALSE(json[2].contains("critical"));
    EXPECT_EQ(json[3]["level"], 2);
    EXPECT_EQ(json[3]["critical"], true);
    EXPECT_EQ(json[0]["scope"], "auth");
    EXPECT_TRUE(json[0]["source"].get<std::string>().starts_with("main zantrove::auth:"));
}

TEST(ClientLogLayer, MessagesAndErrorFields) {
    LayerScope layer;
    NewLines lines;
    const std::vector<log::Field> none;
    // Built by hand, because this event has no message; the line must still have a msg, as an
    // empty string.
    log::Event silent;
    silent.target = "zantrove::app";
    silent.fields = none;
    log::dispatch(silent);
    log::warn("zantrove::app", "Text error.", {{"error", "disk full"}, {"error_name", "IoError"}});
    // A name without an error has nothing to describe, so it is dropped and `step` alone remains.
    log::warn("zantrove::app", "Name alone.", {{"error_name", "IoError"}, {"step", 1}});
    log::warn("zantrove::app", "Value and name.", {{"error", io_chain()}, {"error_name", "IoError"}});
    log::warn("zantrove::app", "Value.", {{"error", io_chain()}});
    // JSON has no way to write NaN, so `ratio` is left out while its neighbour stays.
    log::info("zantrove::app", "Numbers.", {{"ratio", std::nan("")}, {"duration_ms", 5}});
    const auto json = lines.json();
    ASSERT_EQ(json.size(), 6u);
    EXPECT_EQ(json[0]["msg"], "");
    // With a text as the error, error_name supplies the name, and the stack is put together from
    // both.
    EXPECT_EQ(json[1]["error"].dump(), R"({"name":"IoError","message":"disk full","stack":"IoError: disk full"})");
    EXPECT_EQ(extra_keys(json[2]), "step,");
    // An exception value and an error_name in one event leave neither an error object nor an extra
    // field on the line. The next event, with the value alone, does get its error object.
    EXPECT_EQ(extra_keys(json[3]), "");
    // The name comes from the root cause, the message from the outermost error; the stack starts
    // with both and adds a "Caused by" line for the inner one.
    EXPECT_EQ(json[4]["error"]["name"], "IoError");
    EXPECT_EQ(json[4]["error"]["message"], "Could not reach the daemon.");
    EXPECT_EQ(json[4]["error"]["stack"],
              "IoError: Could not reach the daemon.\nCaused by: Connection refused (os error 111)");
    EXPECT_EQ(extra_keys(json[5]), "durationMs,");
}

TEST(ClientLogLayer, TraceComesFromTheInnermostTracedSpan) {
    LayerScope layer;
    NewLines lines;
    {
        auto command = log::Span::create(log::Level::Info, "zantrove_desktop_lib::commands", "sign_out",
                                         {{"trace", "0123456789abcdef0123456789abcdef"}});
        auto entered = command.enter();
        // This span has no trace of its own, so the lookup has to go past it to the command span
        // around it.
        auto inner = log::Span::create(log::Level::Info, "zantrove::auth", "refresh");
        auto inner_entered = inner.enter();
        EXPECT_EQ(current_trace_id(), "0123456789abcdef0123456789abcdef");
        log::info("zantrove::auth", "Inside.", {{"trace", "event's own"}, {"after", 1}});
    }
    // Both spans have been left by now, so this line must have no trace at all.
    log::info("zantrove::auth", "Outside.");
    // Read as raw text, since the position of the keys at the end of the line is what counts.
    const auto text = lines.text();
    ASSERT_EQ(text.size(), 2u);
    // msg leaves and `after` takes its place; the span's trace replaces the event's own in its position
    EXPECT_TRUE(text[0].ends_with(",\"after\":1,\"trace\":\"0123456789abcdef0123456789abcdef\"}")) << text[0];
    EXPECT_EQ(Json::parse(text[1]).contains("trace"), false);
}

// The filter lets the command target through from warn upward, so a span at info is disabled.
// Entering it leaves no trace to find, although the field was given: trace lookup depends on the
// filter as well as on the spans.
TEST(ClientLogLayer, DisabledCommandSpanCarriesNoTrace) {
    LayerScope layer("zantrove=info,zantrove_desktop_lib=warn");
    auto command = log::Span::create(log::Level::Info, "zantrove_desktop_lib::commands", "sign_out",
                                     {{"trace", "0123456789abcdef0123456789abcdef"}});
    auto entered = command.enter();
    EXPECT_EQ(current_trace_id(), std::nullopt);
}

TEST(ClientLogLayer, NetworkFailureFieldOrder) {
    LayerScope layer;
    NewLines lines;
    auto span = operation_span("0123456789abcdef0123456789abcdef");
    auto entered = span.enter();
    log::warn("zantrove::net", "HTTP request failed.",
              {{"endpoint", "workos:authenticate"}, {"duration_ms", 12}, {"error", io_chain()}});
    log::warn("zantrove::net", "HTTP request failed.",
              {{"endpoint", "workos:authenticate"}, {"status", 500}, {"duration_ms", 12}});
    const auto json = lines.json();
    ASSERT_EQ(json.size(), 2u);
    // The last field moves into the place that msg leaves: endpoint, duration_ms, error becomes
    // error, endpoint, duration_ms. The span's trace is not among the event's fields, so it is
    // added at the end. In the second line duration_ms is last and moves to the front in the same
    // way.
    EXPECT_EQ(extra_keys(json[0]), "error,endpoint,durationMs,trace,");
    EXPECT_EQ(extra_keys(json[1]), "durationMs,endpoint,status,trace,");
}

// Under the default filter the desktop target passes from info, convex from warn, and a target
// without a directive not even at error. Five events therefore leave two lines.
TEST(ClientLogLayer, FilterDecidesWhatReachesTheFile) {
    LayerScope layer;
    NewLines lines;
    log::info("zantrove_desktop_lib::tray", "Shown.");
    log::debug("zantrove_desktop_lib::tray", "Too verbose.");
    log::info("convex::base_client", "Chatty.");
    log::warn("convex::base_client", "Reconnecting.");
    log::error("hyper", "Not ours.");
    const auto json = lines.json();
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["msg"], "Shown.");
    EXPECT_EQ(json[0]["scope"], "tray");
    EXPECT_EQ(json[1]["msg"], "Reconnecting.");
    EXPECT_EQ(json[1]["scope"], "convex");
}

TEST(LogFilter, Directives) {
    struct Case {
        const char* directives;
        log::Level level;
        const char* target;
        bool enabled;
    };
    // A directive covers its target and the segments below it, so "zantrove" matches
    // "zantrove::net" but not "zantrovex". The longer target wins over the shorter, and when a
    // target is repeated the second directive holds. A level alone applies to other targets as
    // well, a target alone lets even trace through, and spaces and case around a directive do not
    // matter.
    const Case cases[] = {
        {"zantrove=info", log::Level::Info, "zantrove", true},
        {"zantrove=info", log::Level::Info, "zantrove::net", true},
        {"zantrove=info", log::Level::Debug, "zantrove::net", false},
        {"zantrove=info", log::Level::Info, "zantrovex", false},
        {"zantrove=info,zantrove::net=off", log::Level::Error, "zantrove::net", false},
        {"zantrove=info,zantrove::net=trace", log::Level::Trace, "zantrove::net::x", true},
        {"warn", log::Level::Warn, "anything", true},
        {"warn", log::Level::Info, "anything", false},
        {"zantrove", log::Level::Trace, "zantrove::x", true},
        {" zantrove = DEBUG ", log::Level::Debug, "zantrove", true},
        {"zantrove=info,zantrove=error", log::Level::Info, "zantrove", false},
    };
    for (const auto& c : cases) {
        const auto filter = log::Filter::parse(c.directives);
        // Ends the test before an empty result is dereferenced below.
        ASSERT_TRUE(filter) << c.directives;
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " " << c.target;
    }
    // An unknown level, an empty target, a space inside a target, a span in brackets and a
    // non-ASCII letter each make parse return nothing.
    for (const char* bad : {"zantrove=loud", "=info", "zan trove=info", "[span]=info", "z\xC3\xA9=info"}) {
        EXPECT_FALSE(log::Filter::parse(bad)) << bad;
    }
    EXPECT_EQ(log::Filter::parse("zantrove=info,convex=warn")->most_verbose(), log::Level::Info);
    EXPECT_EQ(log::Filter::parse("off")->most_verbose(), std::nullopt);
}

TEST(LogFilter, EnvironmentOrDefault) {
    {
        // A value that does not parse counts as if it were unset: the desktop target is on at info
        // and convex is not, as in the default.
        const auto filter = log::Filter::from_environment(testing::environment_of({{"ZANTROVE_LOG", "zantrove=loud"}}));
        EXPECT_TRUE(filter.enabled(log::Level::Info, "zantrove_desktop_lib::tray"));
        EXPECT_FALSE(filter.enabled(log::Level::Info, "convex::x"));
    }
    {
        // A valid value replaces the default instead of adding to it, so zantrove targets are
        // silent here even at error.
        const auto filter = log::Filter::from_environment(testing::environment_of({{"ZANTROVE_LOG", "convex=debug"}}));
        EXPECT_TRUE(filter.enabled(log::Level::Debug, "convex::x"));
        EXPECT_FALSE(filter.enabled(log::Level::Error, "zantrove::net"));
    }
    {
        const auto filter = log::Filter::from_environment(testing::environment_of({}));
        EXPECT_TRUE(filter.enabled(log::Level::Info, "zantrove::net"));
        EXPECT_FALSE(filter.enabled(log::Level::Info, "convex::x"));
    }
}

}  // namespace
}  // namespace zantrove
