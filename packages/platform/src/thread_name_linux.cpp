/*
 * Names the calling thread through pthreads, which refuses names over 15 bytes.
 */
#include <pthread.h>

#include "packages/platform/src/thread_name.hpp"

namespace zantrove {

void name_current_thread(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace zantrove
