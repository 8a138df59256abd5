#include "apps/service/src/diagnostics/report_upload.hpp"

#include <cstdint>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

namespace zantrove {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A report service that answers with a head announcing a huge body and then sends body bytes for as long as the
// client takes them (128 MiB at most), counting what went out.
class EndlessReply {
public:
    EndlessReply() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessReply() {
        if (thread_.joinable()) thread_.join();
    }

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/reports?product=zantrove";
    }
    // Waits for the exchange to end; the body bytes written.
    std::uint64_t written() {
        thread_.join();
        return written_;
    }

private:
    void serve() {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        asio::streambuf request;
        boost::system::error_code ec;
        asio::read_until(socket, request, "\r\n\r\n", ec);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1073741824\r\n\r\n";
        asio::write(socket, asio::buffer(head), ec);
        const std::string chunk(65536, 'x');
        while (!ec && written_ < 128ull * 1024 * 1024) {
            written_ += asio::write(socket, asio::buffer(chunk), ec);
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint64_t written_ = 0;
};

TEST(SendReport, TheReplyIsNotReadPastItsHead) {
    EndlessReply service;
    send_report(make_report_client(), service.url(), "{\"msg\":\"boom\"}\n");
    // What the kernel's buffers took before the client hung up, not the reply's body.
    EXPECT_LT(service.written(), 16ull * 1024 * 1024);
}

}  // namespace
}  // namespace zantrove
