/*
 * Runs the HTTP client against servers inside the test process and checks both sides: the reply or
 * failure the caller gets, and the requests the server recorded. Each test scripts replies by path
 * or with a handler, sends through the blocking helpers, and then looks at what arrived. Later
 * fixtures build on one another: the TLS one writes authority files for a client to trust, and the
 * proxy one adds a cleared proxy environment. Failures are compared as full text, so a change of
 * wording in the client shows up here.
 */
#include "apps/service/src/net/http_client.hpp"

#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include "apps/service/src/net/http_connection.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/doubles/http_server/connect_proxy.hpp"
#include "tests/doubles/http_server/http_double.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

using namespace std::chrono_literals;
using testing::HttpDouble;
using testing::run_async;
using testing::ScriptedReply;

// Long enough for a loaded machine running the sanitizer build; tests of the limit itself pass their own.
constexpr std::chrono::milliseconds kRequestLimit = 30s;

// A limit of 0 turns the client's own time limit off, which the test of the outer limit uses.
HttpClient make_client(std::chrono::milliseconds timeout = kRequestLimit) {
    return HttpClient({.user_agent = "zantrove/0.14.0", .timeout = timeout});
}

HttpResponse send(const HttpClient& client, HttpRequest request) {
    return run_async(client.send(std::move(request)));
}

// Returns the failure as text. Time-outs arrive here too, but an exception that isn't an
// HttpTransportError passes on and fails the test.
std::string failure_of(const HttpClient& client, HttpRequest request) {
    try {
        send(client, std::move(request));
    } catch (const HttpTransportError& e) {
        return render_chain(e);
    }
    // ADD_FAILURE records the failure and carries on. FAIL would not compile here, because it
    // returns without a value from a function that has to return a string.
    ADD_FAILURE() << "the request did not fail";
    return {};
}

TEST(HttpClient, SendsTheRequestAndReadsTheWholeReply) {
    HttpDouble server;
    // Replies are queued by path alone: the request below adds ?x=1 and still gets this one, while
    // the recorded target keeps the query.
    server.enqueue("/user_management/authenticate",
                   {.status = 400, .body = R"({"error":"invalid_grant"})", .headers = {{"X-Extra", "yes"}}});
    HttpResponse reply = send(make_client(), {.method = "POST",
                                              .url = server.base_url() + "/user_management/authenticate?x=1",
                                              .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                              .body = "client_id=abc&grant_type=refresh_token"});

    // A status outside 2xx is an ordinary reply.
    EXPECT_EQ(reply.status, 400);
    EXPECT_FALSE(reply.success());
    EXPECT_EQ(reply.body(), R"({"error":"invalid_grant"})");
    // Header names match whatever their case: the server sent X-Extra. A header that isn't there
    // gives no value rather than an empty string.
    EXPECT_EQ(reply.header("x-extra"), "yes");
    EXPECT_EQ(reply.header("X-Missing"), std::nullopt);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/user_management/authenticate?x=1");
    EXPECT_EQ(requests[0].header("User-Agent"), "zantrove/0.14.0");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The client works out the length itself: client_id=abc has 13 bytes, the ampersand 1 and
    // grant_type=refresh_token 24, which makes 38.
    EXPECT_EQ(requests[0].header("Content-Length"), "38");
    EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(requests[0].body, "client_id=abc&grant_type=refresh_token");
}

// A POST answered with 301, 302 or 303 is repeated as a GET without a body, while 307 and 308
// repeat the method and body unchanged.
TEST(HttpClient, FollowsRedirectsLikeBrowsers) {
    struct Case {
        std::uint16_t status;
        const char* method_after;
        const char* body_after;
    };
    for (const Case& c : {Case{301, "GET", ""}, Case{302, "GET", ""}, Case{303, "GET", ""}, Case{307, "POST", "a=1"},
                          Case{308, "POST", "a=1"}}) {
        SCOPED_TRACE(c.status);
        HttpDouble server;
        // The Location is relative, so the client must resolve it against the URL it just
        // requested; reply.url then names the final address.
        server.enqueue("/start", {.status = c.status, .headers = {{"Location", "/next"}}});
        server.enqueue("/next", {.status = 200, .body = "done"});
        HttpResponse reply = send(make_client(), {.method = "POST",
                                                  .url = server.base_url() + "/start",
                                                  .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                                                  .body = "a=1"});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body(), "done");
        EXPECT_EQ(reply.url, server.base_url() + "/next");
        auto next = server.requests_to("/next");
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].method, c.method_after);
        EXPECT_EQ(next[0].body, c.body_after);
        // Content-Type describes a body, so it has to go when the body goes and stay when the POST
        // is repeated.
        EXPECT_EQ(next[0].header("Content-Type").has_value(), std::string(c.method_after) == "POST");
    }
}

// The request passes from first to first and then to second. Both servers run on the same address
// and differ in port, which is enough to make another origin, so the Authorization header survives
// the first step and not the second.
TEST(HttpClient, DropsCredentialsWhenARedirectLeavesTheOrigin) {
    HttpDouble first;
    HttpDouble second;
    first.enqueue("/same", {.status = 307, .headers = {{"Location", "/other"}}});
    first.enqueue("/other", {.status = 307, .headers = {{"Location", second.base_url() + "/end"}}});
    second.enqueue("/end", {.status = 200});
    send(make_client(), {.url = first.base_url() + "/same", .headers = {{"Authorization", "Bearer t"}}});
    EXPECT_EQ(first.requests_to("/other").at(0).header("Authorization"), "Bearer t");
    EXPECT_EQ(second.requests_to("/end").at(0).header("Authorization"), std::nullopt);
}

TEST(HttpClient, StopsAfterTenRedirects) {
    HttpDouble server;
    // Each reply points back to the same path, so nothing but the client's own limit can end the
    // chain.
    server.set_handler([](const testing::RecordedRequest&) {
        return ScriptedReply{.status = 302, .headers = {{"Location", "/again"}}};
    });
    EXPECT_EQ(failure_of(make_client(), {.url = server.base_url() + "/again"}), "Too many redirects (more than 10)");
    // The first request plus ten followed redirects make 11; the eleventh redirect is refused
    // without another request.
    EXPECT_EQ(server.requests().size(), 11u);
}

// The reply is cut after 5 bytes of its body. Sending still succeeds, so the caller can use the
// status 400, and the failure waits in the reply: body_error reports it and body throws it.
TEST(HttpClient, KeepsABodyThatBreaksOffAsTheBodysFailure) {
    HttpDouble server;
    server.enqueue("/cut", {.status = 400, .body = R"({"error":"invalid_grant"})", .cut_body_after = 5});
    HttpResponse reply = send(make_client(), {.url = server.base_url() + "/cut"});
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(reply.body_error());
    try {
        reply.body();
        ADD_FAILURE() << "the body was read";
    } catch (const HttpTransportError& e) {
        EXPECT_EQ(render_chain(e), "Failed to read the reply body from " + server.base_url() + ": partial message");
    }
}

TEST(HttpClient, TimeLimitCoversTheWholeRequest) {
    HttpDouble server;
    // Replies far later than any limit here: a request that waited for them would show.
    server.enqueue("/slow", {.status = 200, .delay = 60s});
    // One reply for each of the two requests below, so that both really meet the delay.
    server.enqueue("/slow", {.status = 200, .delay = 60s});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_of(make_client(200ms), {.url = server.base_url() + "/slow"}),
              "The request timed out after 200 ms");
    // The request's own limit replaces the client's.
    try {
        // The request's 1 second has to win over the client's 30. The text also changes its unit:
        // 200 ms stays in milliseconds, while 1s is written as 1 second.
        send(make_client(30s), {.url = server.base_url() + "/slow", .timeout = 1s});
        ADD_FAILURE() << "no time-out";
    } catch (const HttpTimeoutError& e) {
        EXPECT_STREQ(e.what(), "The request timed out after 1 second");
    }
    // Both limits together take little more than a second, and the replies come after 60. The wide
    // bound of 30 seconds tolerates a slow machine and still catches a client that waits for the
    // server.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HttpClient, AnOuterTimeLimitCancelsTheRequest) {
    HttpDouble server;
    server.enqueue("/slow", {.status = 200, .delay = 60s});
    // With no limit of its own, the client can be stopped just by with_timeout, and the text of
    // the exception proves which limit fired.
    HttpClient client = make_client(0ms);
    HttpRequest request{.url = server.base_url() + "/slow"};
    auto started = std::chrono::steady_clock::now();
    try {
        run_async(with_timeout(100ms, client.send(request), "The zantrove request timed out."));
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError& e) {
        EXPECT_STREQ(e.what(), "The zantrove request timed out.");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HttpClient, TransportFailuresSayWhatFailed) {
    std::uint16_t closed_port;
    {
        // The server lives for this block alone. Its port was free to use a moment ago and has no
        // listener afterwards, which gives a refused connection without guessing a port number.
        HttpDouble server;
        closed_port = server.port();
    }
    std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
    EXPECT_EQ(failure_of(make_client(), {.url = url}),
              "Failed to connect to 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused (os error 111)");
    // Plain HTTP is accepted for a loopback address, as in the case above, and refused for other
    // hosts by name.
    EXPECT_EQ(failure_of(make_client(), {.url = "http://example.com/token"}),
              "Refusing plain HTTP to example.com; only HTTPS is allowed.");
    EXPECT_EQ(failure_of(make_client(), {.url = "api.workos.com/x"}), "Invalid request URL: The URL is not absolute.");
}

TEST(HttpClient, HeadersCannotSmuggleLines) {
    HttpDouble server;
    // Written out as it stands, this value would end its line and start a second header. The
    // client has to refuse the whole request before sending, so the server sees nothing.
    EXPECT_EQ(failure_of(make_client(), {.url = server.base_url() + "/", .headers = {{"X-A", "b\r\nX-Injected: 1"}}}),
              "The request has a header with a line break or an invalid name.");
    EXPECT_TRUE(server.requests().empty());
}

class HttpClientTls : public ::testing::Test {
protected:
    // The authority file the client trusts in addition to the system's.
    std::filesystem::path trust(const testing::TlsIdentity& identity) {
        // The counter gives each file its own name, so a test that trusts two identities doesn't
        // overwrite the first file with the second.
        auto path = dir_ / ("ca-" + std::to_string(++files_) + ".pem");
        testing::write_file(path, identity.certificate_pem);
        return path;
    }

    testing::TempDir dir_;
    int files_ = 0;
};

TEST_F(HttpClientTls, VerifiesTheCertificateAndTheHostName) {
    auto localhost = testing::make_self_signed_identity({"localhost"}, {"127.0.0.1"});
    HttpDouble server({.tls = localhost});
    server.set_handler([](const testing::RecordedRequest&) { return ScriptedReply{.status = 200, .body = "ok"}; });
    std::string port = std::to_string(server.port());

    HttpClient trusting({.user_agent = "zantrove/0.14.0", .timeout = kRequestLimit, .extra_ca_file = trust(localhost)});
    EXPECT_EQ(send(trusting, {.url = "https://localhost:" + port + "/"}).body(), "ok");
    EXPECT_EQ(send(trusting, {.url = "https://127.0.0.1:" + port + "/"}).body(), "ok");

    // Only the system's authorities: the double's certificate is unknown.
    EXPECT_EQ(failure_of(make_client(), {.url = "https://localhost:" + port + "/"}),
              "TLS handshake with localhost:" + port + " failed: certificate verify failed (SSL routines)");

    // A trusted certificate for another name.
    auto other = testing::make_self_signed_identity({"other.test"}, {});
    // This server's certificate is trusted but issued for other.test, so the refusals below come
    // from the host name check and not from the chain of trust.
    HttpDouble impostor({.tls = other});
    HttpClient trusting_other(
        {.user_agent = "zantrove/0.14.0", .timeout = kRequestLimit, .extra_ca_file = trust(other)});
    std::string impostor_port = std::to_string(impostor.port());
    EXPECT_EQ(failure_of(trusting_other, {.url = "https://localhost:" + impostor_port + "/"}),
              "TLS handshake with localhost:" + impostor_port + " failed: certificate verify failed (SSL routines)");
    EXPECT_EQ(failure_of(trusting_other, {.url = "https://127.0.0.1:" + impostor_port + "/"}),
              "TLS handshake with 127.0.0.1:" + impostor_port + " failed: certificate verify failed (SSL routines)");
    // The handshake fails before any HTTP is written, so not even the request line reaches the
    // wrong server.
    EXPECT_TRUE(impostor.requests().empty());
}

// The authority file is read when the client is made, not at each connection. Both certificates
// carry the same names and differ in their keys, so the outcome depends on trust alone.
TEST_F(HttpClientTls, TrustsWhatTheAuthorityFileHoldsWhenTheClientIsMade) {
    auto first = testing::make_self_signed_identity({"localhost"}, {"127.0.0.1"});
    auto second = testing::make_self_signed_identity({"localhost"}, {"127.0.0.1"});
    HttpDouble first_server({.tls = first});
    HttpDouble second_server({.tls = second});
    for (HttpDouble* server : {&first_server, &second_server}) {
        server->set_handler([](const testing::RecordedRequest&) { return ScriptedReply{.status = 200, .body = "ok"}; });
    }
    const HttpClientOptions options{
        .user_agent = "zantrove/0.14.0", .timeout = kRequestLimit, .extra_ca_file = trust(first)};
    const HttpClient before(options);
    // The same file now names another authority: a client made from here on trusts that one alone.
    testing::write_file(*options.extra_ca_file, second.certificate_pem);
    const HttpClient after(options);

    // This client was made while the file held the first certificate, and it must go on working
    // although the file has since changed.
    EXPECT_EQ(send(before, {.url = first_server.base_url() + "/"}).body(), "ok");
    EXPECT_EQ(send(after, {.url = second_server.base_url() + "/"}).body(), "ok");
    const std::string first_port = std::to_string(first_server.port());
    // The new content replaces the old trust instead of adding to it.
    EXPECT_EQ(failure_of(after, {.url = first_server.base_url() + "/"}),
              "TLS handshake with 127.0.0.1:" + first_port + " failed: certificate verify failed (SSL routines)");
}

TEST_F(HttpClientTls, RefusesARedirectToPlainHttp) {
    auto identity = testing::make_self_signed_identity({"localhost"}, {"127.0.0.1"});
    HttpDouble secure({.tls = identity});
    HttpDouble plain;
    // The target is a loopback address, where a direct plain HTTP request would be allowed. What
    // is refused here is the step down from HTTPS, even though the request carries no credentials.
    secure.enqueue("/", {.status = 302, .headers = {{"Location", plain.base_url() + "/"}}});
    HttpClient client({.user_agent = "zantrove/0.14.0", .timeout = kRequestLimit, .extra_ca_file = trust(identity)});
    EXPECT_EQ(failure_of(client, {.url = secure.base_url() + "/"}), "Refusing a redirect from HTTPS to plain HTTP.");
    EXPECT_TRUE(plain.requests().empty());
}

// No proxy setting of the machine running the tests may leak in.
class ProxyEnvironment {
protected:
    // Both spellings are covered because the client reads lower and upper case names. As members,
    // these last as long as the fixture, so a setting made inside a test is undone before they
    // are.
    testing::ScopedEnv https_lower_{"https_proxy", nullptr};
    testing::ScopedEnv https_upper_{"HTTPS_PROXY", nullptr};
    testing::ScopedEnv all_lower_{"all_proxy", nullptr};
    testing::ScopedEnv all_upper_{"ALL_PROXY", nullptr};
    testing::ScopedEnv no_lower_{"no_proxy", nullptr};
    testing::ScopedEnv no_upper_{"NO_PROXY", nullptr};
};

class HttpClientProxy : public HttpClientTls, protected ProxyEnvironment {};

// The name zantrove.test is never looked up by the client: it hands the name to the proxy, which
// joins the tunnel to the backend's port. TLS runs inside the tunnel and is checked against
// zantrove.test, as if the connection were direct.
TEST_F(HttpClientProxy, ReachesHttpsServersThroughAConnectTunnel) {
    auto identity = testing::make_self_signed_identity({"zantrove.test"}, {});
    HttpDouble backend({.tls = identity});
    backend.enqueue("/path", {.status = 200, .body = "through"});
    testing::ConnectProxy proxy(backend.port());
    std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
    // The at sign in the password is written as %40, since a bare one would end the credentials
    // too early. The client decodes it before building the header: user:p@ss in Base64 is the
    // value expected below.
    testing::ScopedEnv setting("HTTPS_PROXY", ("http://user:p%40ss@" + proxy_address).c_str());

    HttpClient client({.user_agent = "zantrove/0.14.0", .timeout = kRequestLimit, .extra_ca_file = trust(identity)});
    EXPECT_EQ(send(client, {.url = "https://zantrove.test/path?q=1"}).body(), "through");

    auto tunnels = proxy.requests();
    ASSERT_EQ(tunnels.size(), 1u);
    EXPECT_EQ(tunnels[0].method, "CONNECT");
    EXPECT_EQ(tunnels[0].target, "zantrove.test:443");
    EXPECT_EQ(tunnels[0].header("Proxy-Authorization"), "Basic dXNlcjpwQHNz");
    auto arrived = backend.requests();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].target, "/path?q=1");
    // The URL uses the default HTTPS port, so Host leaves it out, while the CONNECT target above
    // must name port 443.
    EXPECT_EQ(arrived[0].header("Host"), "zantrove.test");
    // The proxy's credentials are for the proxy only.
    EXPECT_EQ(arrived[0].header("Proxy-Authorization"), std::nullopt);
}

TEST_F(HttpClientProxy, ARefusedTunnelIsATransportFailure) {
    // This proxy answers CONNECT with 407. The client has to report that as a failure of the
    // connection and not return it as a reply, since it doesn't come from the server that was
    // asked.
    testing::ConnectProxy proxy(1, 407);
    std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
    testing::ScopedEnv setting("https_proxy", proxy_address.c_str());
    EXPECT_EQ(
        failure_of(make_client(), {.url = "https://zantrove.test/"}),
        "The proxy " + proxy_address + " refused a tunnel to zantrove.test:443: 407 Proxy Authentication Required");
}

class ProxyChoice : public ::testing::Test, protected ProxyEnvironment {};

TEST_F(ProxyChoice, FollowsTheEnvironment) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> environment;
        const char* url;
        std::optional<std::string> proxy;  // authority, or none
    };
    // A proxy without a port gets 80, the default of its own http scheme and not of the target's.
    // Loopback and plain HTTP targets go direct in spite of a setting. Entries of no_proxy are
    // separated by commas, with spaces ignored, and .workos.com covers the hosts below it. A match
    // must start at a dot or cover the whole name: os.com ends the host's text but begins in the
    // middle of a label, so the proxy stays in use.
    for (const Case& c : std::vector<Case>{
             {"no setting", {}, "https://api.workos.com/", std::nullopt},
             {"https_proxy",
              {{"https_proxy", "http://proxy.local:3128"}},
              "https://api.workos.com/",
              "proxy.local:3128"},
             {"without scheme and port", {{"HTTPS_PROXY", "proxy.local"}}, "https://api.workos.com/", "proxy.local:80"},
             {"all_proxy", {{"ALL_PROXY", "http://proxy.local:8080/"}}, "https://api.workos.com/", "proxy.local:8080"},
             {"loopback never", {{"https_proxy", "proxy.local:1"}}, "https://127.0.0.1:9/", std::nullopt},
             {"plain http never", {{"https_proxy", "proxy.local:1"}}, "http://localhost:9/", std::nullopt},
             {"no_proxy suffix",
              {{"https_proxy", "proxy.local:1"}, {"no_proxy", "example.org, .workos.com"}},
              "https://api.workos.com/",
              std::nullopt},
             {"no_proxy exact",
              {{"https_proxy", "proxy.local:1"}, {"NO_PROXY", "api.workos.com"}},
              "https://api.workos.com/",
              std::nullopt},
             {"no_proxy other",
              {{"https_proxy", "proxy.local:1"}, {"NO_PROXY", "workos.com.evil"}},
              "https://api.workos.com/",
              "proxy.local:1"},
             {"no_proxy is not a substring match",
              {{"https_proxy", "proxy.local:1"}, {"NO_PROXY", "os.com"}},
              "https://api.workos.com/",
              "proxy.local:1"},
             {"no_proxy star",
              {{"https_proxy", "proxy.local:1"}, {"no_proxy", "*"}},
              "https://api.workos.com/",
              std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        // Holds the settings until the end of the round, so that they apply while proxy_for reads
        // the environment and don't reach the next case.
        std::vector<std::unique_ptr<testing::ScopedEnv>> set;
        for (auto [name, value] : c.environment)
            set.push_back(std::make_unique<testing::ScopedEnv>(name, value));
        auto route = proxy_for(parse_http_url(c.url));
        EXPECT_EQ(route ? std::optional<std::string>(route->authority()) : std::nullopt, c.proxy);
    }
    // A proxy of an unsupported kind makes the request fail. Going direct instead would quietly
    // bypass the proxy the user asked for.
    testing::ScopedEnv socks("https_proxy", "socks5://proxy.local:1080");
    EXPECT_EQ(failure_of(make_client(), {.url = "https://api.workos.com/"}),
              "Unsupported proxy scheme socks5 (only http proxies work)");
}

}  // namespace
}  // namespace zantrove
