#pragma once

#include <string>

namespace zantrove {

// The path of the report service below the report endpoint setting.
inline constexpr const char* kReportPath = "/v1/reports";

// Sends one report: POST with "content-type: text/plain" and the body, 10 seconds for the whole exchange, on a
// private event loop of the calling thread, with this user agent ("zantrove/{version}"). Whatever comes back (any
// status, any failure) is dropped.
void send_report(const std::string& url, const std::string& body, const std::string& user_agent);

}  // namespace zantrove
