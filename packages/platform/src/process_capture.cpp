#include "packages/platform/src/process_capture.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/child_stream.hpp"

namespace zantrove {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Reads the stream to its end and keeps its last `limit` bytes. A pipe on Windows ends with a broken pipe.
asio::awaitable<std::string> read_last(UniqueFd fd, std::size_t limit) {
    ChildStream stream = child_stream(co_await asio::this_coro::executor, std::move(fd));
    std::string data;
    char buffer[16 * 1024];
    for (;;) {
        auto [error, count] =
            co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::eof || error == asio::error::broken_pipe) break;
        if (error) throw IoError(std::error_code(error.value(), std::system_category()));
        data.append(buffer, count);
        // Dropping the front only once it is as long as what is kept keeps the copying linear.
        if (data.size() >= 2 * limit) data.erase(0, data.size() - limit);
    }
    if (data.size() > limit) data.erase(0, data.size() - limit);
    co_return data;
}

}  // namespace

asio::awaitable<CapturedOutput> run_captured(SpawnOptions options, std::size_t limit) {
    options.in = Stdio::null();
    options.out = Stdio::pipe();
    options.err = Stdio::pipe();
    if (!options.new_session) options.new_process_group = true;
    Child child = spawn_process(options);
    // The child is reaped only after both streams have ended: until then an abandoned run still reaches its group.
    auto [out, err] = co_await (child.exited() && read_last(std::move(child.stdout_pipe), limit) &&
                                read_last(std::move(child.stderr_pipe), limit));
    co_return CapturedOutput{child.wait(), std::move(out), std::move(err)};
}

}  // namespace zantrove
