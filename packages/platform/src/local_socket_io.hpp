#pragma once

#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "packages/base/src/error.hpp"

// What every system's local endpoint code shares when it awaits socket or pipe operations.

namespace zantrove::local_socket_io {

inline constexpr auto kAwaitTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

[[noreturn]] inline void throw_io(const boost::system::error_code& code) {
    throw IoError(std::error_code(code));
}

// A named pipe whose server has closed its end reports a broken pipe where a socket reports the end of the stream.
inline bool end_of_stream(const boost::system::error_code& code) {
    return code == boost::asio::error::eof || code == boost::asio::error::broken_pipe;
}

}  // namespace zantrove::local_socket_io
