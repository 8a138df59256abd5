#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace zantrove::testing {

// Runs one coroutine to its end on a private io_context and returns its result (or throws its failure).
template <typename T>
T run_async(boost::asio::awaitable<T> operation) {
    boost::asio::io_context io;
    auto future = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    io.run();
    return future.get();
}

// Runs one coroutine to its end on `io` (which may have run before) and returns its result (or throws its failure).
template <typename T>
T run_sync(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    std::optional<T> result;
    auto done = boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(op)); }, boost::asio::use_future);
    io.restart();
    io.run();
    done.get();
    return std::move(*result);
}

inline void run_sync(boost::asio::io_context& io, boost::asio::awaitable<void> op) {
    auto done = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
    io.restart();
    io.run();
    done.get();
}

}  // namespace zantrove::testing
