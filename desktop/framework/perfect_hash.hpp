#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zantrove::framework {

// A perfect hash over a fixed set of keys: every key has its own slot, so a lookup costs one hash and one key
// comparison. The build program computes it for the embedded files; tests compute it at run time.
struct PerfectHash {
    std::uint32_t seed = 0;
    std::vector<std::int32_t> slots;  // key index per slot, -1 for an empty slot

    // Finds a seed and a slot count for these (distinct) keys. Throws zantrove::Error for duplicate keys.
    static PerfectHash build(std::span<const std::string_view> keys);

    static std::uint32_t hash(std::uint32_t seed, std::string_view key);

    // The index of the key's candidate; the caller compares the key itself.
    std::optional<std::size_t> candidate(std::string_view key) const;
};

}  // namespace zantrove::framework
