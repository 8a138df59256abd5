/*
 * Stores one shared object per type under a mutex; misuse aborts the process, so callers get no
 * error to handle.
 */
#include "desktop/framework/state_registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace zantrove::framework {

namespace {

[[noreturn]] void programming_error(const char* what, std::type_index type) {
    std::fprintf(stderr, "%s: %s\n", what, type.name());
    std::abort();
}

}  // namespace

void StateRegistry::insert(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(mutex_);
    if (!state) programming_error("a managed state must not be empty", type);
    // emplace leaves an existing entry untouched, so a second registration is noticed instead of
    // replacing the first.
    if (!states_.emplace(type, std::move(state)).second) programming_error("state is already managed", type);
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(type);
    if (found == states_.end()) programming_error("state is not managed", type);
    // The caller gets its own shared pointer, copied while the lock is held.
    return found->second;
}

bool StateRegistry::contains(std::type_index type) const {
    std::lock_guard lock(mutex_);
    return states_.contains(type);
}

}  // namespace zantrove::framework
