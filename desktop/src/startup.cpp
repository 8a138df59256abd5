/*
 * Runs the given build function on a separate thread with a large stack and hands its result back
 * to the caller. A failure of the thread or of the build ends the process, so a caller that gets
 * control back has a builder.
 */
#include "desktop/src/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"
#include "packages/platform/src/thread.hpp"

namespace zantrove::desktop {

namespace {

[[noreturn]] void fail_start_up(const std::string& line, std::exception_ptr error) {
    log::critical("zantrove_desktop_lib", "Start-up failed.", {{"error", error}});
    // std::_Exit runs no destructors or exit handlers and need not flush streams, so the line is
    // flushed explicitly first.
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

framework::Builder build_configuration(const std::function<framework::Builder()>& build) {
    std::optional<framework::Builder> built;
    std::exception_ptr failure;
    auto job = [&] {
        // The exception is carried to the calling thread as a pointer, which keeps build failures
        // apart from the thread failures caught below.
        try {
            built.emplace(build());
        } catch (...) {
            failure = std::current_exception();
        }
    };
    try {
        run_on_own_thread(kConfigurationStack, "app-context", job);
    } catch (const std::exception& error) {
        fail_start_up("unable to create thread with 8MiB stack: " + std::string(error.what()),
                      std::current_exception());
    }
    if (failure) {
        fail_start_up("zantrove desktop could not create its generated application context: " + render_chain(failure),
                      failure);
    }
    return std::move(*built);
}

}  // namespace zantrove::desktop
