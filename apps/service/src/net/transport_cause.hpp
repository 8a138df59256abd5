#pragma once

#include <exception>

#include <boost/system/error_code.hpp>

namespace zantrove {

// The cause to chain below a connection failure: an I/O error (with its errno) for operating-system codes, a plain
// error with the library's text for the rest (TLS, HTTP and WebSocket protocol faults).
std::exception_ptr transport_cause(const boost::system::error_code& ec);

}  // namespace zantrove
