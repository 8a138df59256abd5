#pragma once

// The maker's report service as the desktop sees it: POST /v1/reports?product=... with a text/plain body of JSON
// lines. It records every request it receives (optionally also as files, one per report) and answers each report
// with a fixed status.
//
//   ReportEndpointDouble reports;
//   ... ZANTROVE_DEV_REPORT_ENDPOINT = reports.base_url() ...
//   reports.wait_for_reports(1, 5s);  reports.reports()[0].body

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/doubles/http_server/http_double.hpp"

namespace zantrove::testing {

inline constexpr const char* kReportsPath = "/v1/reports";

class ReportEndpointDouble {
public:
    struct Options {
        std::uint16_t port = 0;
        std::uint16_t status = 200;
        std::chrono::milliseconds delay{0};
        // Each report is also written here as report-{n}.txt: the request target, the content type, a blank line
        // and the body.
        std::optional<std::filesystem::path> record_dir;
    };

    ReportEndpointDouble();
    explicit ReportEndpointDouble(Options options);

    // The report endpoint setting that points at this double ("http://127.0.0.1:PORT").
    std::string base_url() const;
    // Every request that reached the reports path, in order.
    std::vector<RecordedRequest> reports() const;
    // Waits until at least `count` reports arrived or `limit` passed; returns whether they did.
    bool wait_for_reports(std::size_t count, std::chrono::milliseconds limit) const;

    HttpDouble& server() { return server_; }

private:
    HttpDouble server_;
};

}  // namespace zantrove::testing
