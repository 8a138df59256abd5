/*
 * Sends HTTP requests through send_with_diagnostics and checks what reaches the server and what
 * reaches the log. The send helper queues a canned reply on an HttpDouble, posts to it and runs
 * the coroutine to its end. A test then reads the requests the server recorded or the events a
 * LogCapture holds. A capture has to be in place before the request whose events it should hold.
 */
#include "apps/service/src/diagnostics/request.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/trace.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/doubles/http_server/http_double.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/log_capture.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::HttpDouble;
using testing::LogCapture;
using testing::run_async;

// Built on first use and shared by the tests. Its 5 s timeout is longer than the 1 s reply delay
// used below, so with_timeout is what ends that request.
const HttpClient& client() {
    static const HttpClient instance({.user_agent = "zantrove/0.14.0", .timeout = 5s});
    return instance;
}

// The reply is queued before the request goes out, so the server has it ready. `expected` lists
// the statuses that should pass without a warning.
HttpResponse send(HttpDouble& server, std::uint16_t status, std::vector<std::uint16_t> expected = {}) {
    server.enqueue("/authenticate", {.status = status, .body = "{\"error\":\"authorization_pending\"}"});
    HttpRequest request{.method = "POST", .url = server.base_url() + "/authenticate", .body = "grant"};
    return run_async(send_with_diagnostics(client(), std::move(request), "workos:authenticate", expected));
}

TEST(SendWithDiagnostics, RequestIdOnlyInsideATracedSpan) {
    LogCapture capture;
    HttpDouble server;
    {
        // The block ends the span before the second send, so requests[0] was made inside it and
        // requests[1] outside.
        auto span = operation_span("0123456789abcdef0123456789abcdef");
        auto entered = span.enter();
        send(server, 200);
    }
    send(server, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("X-Request-Id"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(requests[1].header("X-Request-Id"), std::nullopt);
}

TEST(SendWithDiagnostics, WarnsOnlyForUnexpectedStatuses) {
    struct Case {
        std::uint16_t status;
        std::vector<std::uint16_t> expected;
        bool warns;
    };
    // 400 is quiet when listed and warns when not. 500 against {400} shows that a list excuses
    // just its own members.
    const Case cases[] = {{204, {}, false}, {400, {400}, false}, {400, {}, true}, {500, {400}, true}, {401, {}, true}};
    HttpDouble server;
    for (const auto& c : cases) {
        // A fresh capture per case keeps one case's warning out of the next case's count.
        LogCapture capture;
        const auto reply = send(server, c.status, c.expected);
        EXPECT_EQ(reply.status, c.status);
        // A 204 response carries no body in HTTP, so there is nothing to compare.
        if (c.status != 204) {
            EXPECT_EQ(reply.body(), "{\"error\":\"authorization_pending\"}");  // reaches the caller whole
        }
        const auto events = capture.events();
        ASSERT_EQ(events.size(), c.warns ? 1u : 0u) << c.status;
        if (!c.warns) continue;
        EXPECT_EQ(events[0].level, log::Level::Warn);
        EXPECT_EQ(events[0].target, "zantrove::net");
        EXPECT_EQ(events[0].message, "HTTP request failed.");
        // Compares the whole list, so an extra, missing or reordered field fails too.
        EXPECT_EQ(events[0].field_names(), (std::vector<std::string>{"endpoint", "status", "duration_ms"}));
        EXPECT_EQ(events[0].text("endpoint"), "workos:authenticate");
        EXPECT_EQ(events[0].text("status"), std::to_string(c.status));
    }
}

TEST(SendWithDiagnostics, TransportFailureIsLoggedAndPassedOnUnchanged) {
    // A port with nobody listening.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so bind lets the kernel choose a free port. getsockname reads it back and
    // close releases it.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/authenticate";

    std::string direct;
    try {
        run_async(client().send(HttpRequest{.method = "POST", .url = url}));
    } catch (const std::exception& e) {
        direct = render_chain(e);
    }
    // Installed after the direct call, so the one event counted below belongs to the wrapped call.
    LogCapture capture;
    std::string wrapped;
    try {
        run_async(send_with_diagnostics(client(), HttpRequest{.method = "POST", .url = url}, "workos:authenticate"));
        ADD_FAILURE() << "no failure";
    } catch (const HttpTransportError& e) {
        wrapped = render_chain(e);
    }
    // Without this, two empty strings would pass the comparison below.
    EXPECT_FALSE(direct.empty());
    EXPECT_EQ(wrapped, direct);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    // No response arrived, so there is no status field.
    EXPECT_EQ(events[0].field_names(), (std::vector<std::string>{"endpoint", "duration_ms", "error"}));
    EXPECT_TRUE(std::holds_alternative<log::ErrorValue>(events[0].field("error")->storage()));
    EXPECT_EQ(events[0].text("error"), direct);
}

TEST(SendWithDiagnostics, AnAbandonedRequestLogsNothing) {
    HttpDouble server;
    // The reply is due after 1 s but the limit is 100 ms, so the request is given up while it
    // waits. Had it finished, the unlisted 500 would have logged a warning.
    server.enqueue("/authenticate", {.status = 500, .delay = 1s});
    LogCapture capture;
    HttpRequest request{.method = "POST", .url = server.base_url() + "/authenticate"};
    EXPECT_THROW(
        run_async(with_timeout(100ms, send_with_diagnostics(client(), std::move(request), "workos:authenticate"),
                               "The sign-in did not answer within 100 ms.")),
        TimeoutError);
    EXPECT_TRUE(capture.events().empty());
}

TEST(SendWithDiagnostics, DisabledWarningsStillSendTheHeader) {
    // Lets zantrove::net log errors but not warnings; other targets pass unfiltered.
    LogCapture capture([](log::Level level, std::string_view target) {
        return target != "zantrove::net" || level <= log::Level::Error;
    });
    HttpDouble server;
    auto span = operation_span("0123456789abcdef0123456789abcdef");
    auto entered = span.enter();
    send(server, 500);
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(server.requests().at(0).header("X-Request-Id"), "0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace zantrove
