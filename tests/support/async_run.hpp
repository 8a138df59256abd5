#pragma once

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

}  // namespace zantrove::testing
