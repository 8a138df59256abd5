#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zantrove {

// JSON values of log records keep their object members in insertion order.
using Json = nlohmann::ordered_json;

// The extra fields of a log record: an ordered map from name to JSON value. Inserting a present name replaces its
// value in place; removing a name moves the last entry into its position (swap removal), which is part of the order
// that log lines show.
class FieldMap {
public:
    using Entry = std::pair<std::string, Json>;

    FieldMap() = default;
    FieldMap(std::initializer_list<Entry> entries);

    void insert(std::string name, Json value);
    std::optional<Json> swap_remove(std::string_view name);
    const Json* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    std::vector<Entry>& entries() { return entries_; }

private:
    std::vector<Entry> entries_;
};

}  // namespace zantrove
