/*
 * Posts one report from the calling thread, blocking it until the exchange ends, and swallows
 * failures so that reporting does not disturb its caller.
 */
#include "apps/service/src/diagnostics/report_upload.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace zantrove {

HttpClient make_report_client() {
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(10);
    return HttpClient(std::move(options));
}

void send_report(const HttpClient& client, const std::string& url, const std::string& body) {
    try {
        namespace asio = boost::asio;
        asio::io_context io;
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"content-type", "text/plain"}};
        request.body = body;
        request.read_body = false;
        // The coroutine uses the client and the request by reference, which holds because io.run()
        // below returns only once it has ended.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                try {
                    co_await client.send(request);
                } catch (...) {
                }
            },
            asio::detached);
        io.run();
    } catch (...) {
    }
}

}  // namespace zantrove
