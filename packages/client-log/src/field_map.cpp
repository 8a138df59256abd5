/*
 * Keeps named JSON values in a vector and finds them by scanning from the front. insert() never
 * adds a second entry for a name, so lookup and removal can stop at the first match.
 */
#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

FieldMap::FieldMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries)
        insert(entry.first, entry.second);
}

void FieldMap::insert(std::string name, Json value) {
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::move(value));
}

std::optional<Json> FieldMap::swap_remove(std::string_view name) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first != name) continue;
        Json value = std::move(entries_[i].second);
        // Removing b from a, b, c, d leaves a, d, c. The test avoids moving the last entry onto
        // itself.
        if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
        entries_.pop_back();
        return value;
    }
    return std::nullopt;
}

// The pointer is good only until the map is next changed.
const Json* FieldMap::find(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.first == name) return &entry.second;
    }
    return nullptr;
}

}  // namespace zantrove
