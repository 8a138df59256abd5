/*
 * Sorts an error code by its category: operating-system codes keep their number as an errno, while
 * codes from other libraries survive as text.
 */
#include "apps/service/src/net/transport_cause.hpp"

#include "packages/base/src/error.hpp"

namespace zantrove {

std::exception_ptr transport_cause(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
        return std::make_exception_ptr(IoError::from_errno(ec.value()));
    }
    return std::make_exception_ptr(Error(ec.message()));
}

}  // namespace zantrove
