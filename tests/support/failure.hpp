#pragma once

#include <exception>
#include <string>
#include <utility>

#include "packages/base/src/error.hpp"

namespace zantrove::testing {

// The error chain `fn` fails with, rendered on one line, or "(no failure)" when it returns.
template <typename Fn>
std::string failure_of(Fn&& fn) {
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
        return render_chain(std::current_exception());
    }
    return "(no failure)";
}

}  // namespace zantrove::testing
