#pragma once

// Our end of a child's pipe as an asynchronous stream of an executor (for the process sources of this package).

#include <boost/asio/any_io_executor.hpp>
#ifdef _WIN32
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include "packages/platform/src/unique_fd.hpp"

namespace zantrove {

#ifdef _WIN32
using ChildStream = boost::asio::windows::stream_handle;
#else
using ChildStream = boost::asio::posix::stream_descriptor;
#endif

// Takes over the pipe end. IoError when the executor cannot take it.
ChildStream child_stream(const boost::asio::any_io_executor& executor, UniqueFd end);

}  // namespace zantrove
