#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace zantrove::framework {

// The application's managed states: each type is registered once and looked up by type from any thread.
// Registering a type twice or looking up one that was never registered is a programming error: the process
// ends with a message naming the type.
class StateRegistry {
public:
    template <typename T>
    void manage(std::shared_ptr<T> state) {
        insert(std::type_index(typeid(T)), std::move(state));
    }

    template <typename T>
    T& state() const {
        return *static_cast<T*>(find(std::type_index(typeid(T))).get());
    }

    template <typename T>
    std::shared_ptr<T> shared_state() const {
        return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
    }

    template <typename T>
    bool has() const {
        return contains(std::type_index(typeid(T)));
    }

private:
    void insert(std::type_index type, std::shared_ptr<void> state);
    std::shared_ptr<void> find(std::type_index type) const;
    bool contains(std::type_index type) const;

    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zantrove::framework
