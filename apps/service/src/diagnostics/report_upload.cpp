#include "apps/service/src/diagnostics/report_upload.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "apps/service/src/net/http_client.hpp"

namespace zantrove {

void send_report(const std::string& url, const std::string& body, const std::string& user_agent) {
    try {
        namespace asio = boost::asio;
        asio::io_context io;
        HttpClientOptions options;
        options.user_agent = user_agent;
        options.timeout = std::chrono::seconds(10);
        const HttpClient client(std::move(options));
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"content-type", "text/plain"}};
        request.body = body;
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
