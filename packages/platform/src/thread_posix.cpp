/*
 * Starts a pthread with the asked stack size, hands it the job by address and joins it before
 * returning, so the caller blocks for the job's whole run.
 */
#include <system_error>

#include <pthread.h>

#include "packages/platform/src/thread.hpp"

namespace zantrove {

namespace {

void* run_job(void* job) {
    (*static_cast<std::function<void()>*>(job))();
    return nullptr;
}

}  // namespace

void run_on_own_thread(std::size_t stack_bytes, const std::string& name, std::function<void()> job) {
    pthread_attr_t attributes;
    if (int error = ::pthread_attr_init(&attributes); error != 0)
        throw std::system_error(error, std::generic_category());
    int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // `job` is passed by address, not copied: it lives in this frame, which stays until the join
    // below has seen the thread end.
    if (error == 0) error = ::pthread_create(&thread, &attributes, run_job, &job);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category());
    // Thread names hold 15 bytes.
    ::pthread_setname_np(thread, name.substr(0, 15).c_str());
    ::pthread_join(thread, nullptr);
}

}  // namespace zantrove
