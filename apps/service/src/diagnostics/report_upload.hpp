#pragma once

#include <string>

#include "apps/service/src/net/http_client.hpp"

namespace zantrove {

// The path of the report service below the report endpoint setting.
inline constexpr const char* kReportPath = "/v1/reports";

// The client every report of the process goes through: 10 seconds for a whole exchange, nothing else set (no user
// agent: a report carries one header of its own). Made once per process: the logging set-up starts making it, on a
// thread of its own, before any upload thread starts, and uploads wait for it, so that none builds TLS state of its
// own. Fails like HttpClient.
HttpClient make_report_client();

// Sends one report: POST with "content-type: text/plain" and the body, on a private event loop of the calling
// thread. The reply is not read past its head; whatever comes back (any status, any failure) is dropped.
void send_report(const HttpClient& client, const std::string& url, const std::string& body);

}  // namespace zantrove
