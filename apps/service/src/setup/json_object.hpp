#pragma once

#include <string_view>

#include "packages/base/src/json_value.hpp"

namespace zantrove::setup {

// Edits of JSON objects whose members keep their order.

// An agent's JSON file as the agent reads it and as it is printed again: parsed strictly, with a key repeated within
// one object keeping its last value at its first place. Fails with DecodeError.
json::Value parse_agent_json(std::string_view text);

// The value of the first member with this key, or null.
json::Value* find_member(json::Value::Object& object, std::string_view key);

// Replaces the value of the first member with this key, in its place, or appends the member.
void set_member(json::Value::Object& object, std::string_view key, json::Value value);

// Removes every member with this key, each by swap removal: the object's last member moves into its place.
// Answers whether one was there.
bool swap_remove_member(json::Value::Object& object, std::string_view key);

}  // namespace zantrove::setup
