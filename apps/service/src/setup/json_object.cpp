/*
 * Parses an agent's JSON text and edits objects stored as a list of key and value pairs, where a
 * lookup is a linear scan.
 */
#include "apps/service/src/setup/json_object.hpp"

#include <string>
#include <utility>

namespace zantrove::setup {

json::Value parse_agent_json(std::string_view text) {
    return json::from_nlohmann(json::to_ordered_json(json::parse(text)));
}

json::Value* find_member(json::Value::Object& object, std::string_view key) {
    for (auto& [name, value] : object) {
        if (name == key) return &value;
    }
    return nullptr;
}

void set_member(json::Value::Object& object, std::string_view key, json::Value value) {
    if (json::Value* existing = find_member(object, key)) {
        *existing = std::move(value);
    } else {
        object.emplace_back(std::string(key), std::move(value));
    }
}

bool swap_remove_member(json::Value::Object& object, std::string_view key) {
    bool removed = false;
    // The index stays put after a removal, because the member moved into slot i has not been
    // looked at yet. Removing x from a, x, x fills slot 1 with the last x, which the next round
    // pops as well.
    for (std::size_t i = 0; i < object.size();) {
        if (object[i].first != key) {
            ++i;
            continue;
        }
        if (i + 1 != object.size()) object[i] = std::move(object.back());
        object.pop_back();
        removed = true;
    }
    return removed;
}

}  // namespace zantrove::setup
