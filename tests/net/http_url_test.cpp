/*
 * Checks URL parsing, redirect resolution, loopback detection and two HTTP text helpers by their
 * results alone, so no request is sent. Parsed URLs are compared field by field, and a rejected
 * one must throw an Error. The redirect test takes its base from the parser, so a parsing fault
 * shows up there as well.
 */
#include "apps/service/src/net/http_url.hpp"

#include <gtest/gtest.h>

#include "apps/service/src/net/http_client.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

TEST(HttpUrl, TakesAbsoluteUrlsApart) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* target;
        const char* authority;
    };
    for (const Case& c : {
             Case{"https://API.WorkOS.com/user_management", "https", "api.workos.com", 443, "/user_management",
                  "api.workos.com"},
             Case{"http://127.0.0.1:8080", "http", "127.0.0.1", 8080, "/", "127.0.0.1:8080"},
             Case{"https://h:443/a?b=c#frag", "https", "h", 443, "/a?b=c", "h"},
             Case{"http://[::1]:9/x", "http", "::1", 9, "/x", "[::1]:9"},
             Case{"https://h?q", "https", "h", 443, "/?q", "h"},
         }) {
        SCOPED_TRACE(c.url);
        HttpUrl url = parse_http_url(c.url);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.target, c.target);
        EXPECT_EQ(url.authority(), c.authority);
    }
}

TEST(HttpUrl, RejectsWhatItCannotRequest) {
    for (const char* url : {"api.workos.com/x", "ftp://h/", "https://", "https://user:secret@h/", "https://h:0/",
                            "https://h:99999/", "https://h:x/", "https://[::1/", "https://[::g]/",
                            "https://[fe80::1%25eth0]/", "https://[127.0.0.1]/", "https://h/a b", "https://h h/"}) {
        SCOPED_TRACE(url);
        try {
            parse_http_url(url);
            // Reached only when parsing returned. The failure is recorded without throwing, so the
            // remaining URLs are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            // The URL may hold secrets: it is never quoted.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
}

TEST(HttpUrl, ResolvesRedirectReferences) {
    HttpUrl base = parse_http_url("https://h:8443/a/b/c?q=1");
    struct Case {
        const char* reference;
        const char* expected;
    };
    // The base has a port, a path and a query, to show which parts survive. "//other/y" inherits
    // only the scheme, so 8443 does not carry over; "?p=2" keeps the path /a/b/c; "d" replaces the
    // last segment, turning /a/b/c into /a/b/d.
    for (const Case& c : {
             Case{"https://other/x", "https://other/x"},
             Case{"//other/y", "https://other/y"},
             Case{"/root", "https://h:8443/root"},
             Case{"?p=2", "https://h:8443/a/b/c?p=2"},
             Case{"d", "https://h:8443/a/b/d"},
         }) {
        EXPECT_EQ(resolve_http_reference(base, c.reference), c.expected) << c.reference;
    }
}

TEST(HttpUrl, KnowsLoopbackHosts) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(is_loopback_host(host)) << host;
    for (const char* host : {"128.0.0.1", "example.com", "localhost.example.com", "::2", "0.0.0.0"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
}

TEST(HttpText, StatusTextHasTheStandardReasonPhrase) {
    EXPECT_EQ(status_text(400), "400 Bad Request");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(HttpText, FormEncodingEscapesReservedCharacters) {
    // A space becomes "+", so a literal plus has to become %2B or it would be read back as a
    // space.
    EXPECT_EQ(form_encode({{"client_id", "client_01AB"},
                           {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                           {"refresh_token", "a+b/c=d&e f~*._-"}}),
              "client_id=client_01AB&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"
              "&refresh_token=a%2Bb%2Fc%3Dd%26e+f%7E*._-");
    // Escaping works on bytes: one accented letter is two UTF-8 bytes and gives two escapes.
    EXPECT_EQ(form_encode({{"k", "\xc3\xa9"}}), "k=%C3%A9");
    EXPECT_EQ(form_encode({}), "");
}

}  // namespace
}  // namespace zantrove
