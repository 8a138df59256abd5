/*
 * Finds, by trying seeds, a hash that gives each key of a fixed set its own slot, and looks up
 * candidates with the same hash and slot count.
 */
#include "desktop/framework/perfect_hash.hpp"

#include <set>

#include "packages/base/src/error.hpp"

namespace zantrove::framework {

std::uint32_t PerfectHash::hash(std::uint32_t seed, std::string_view key) {
    // FNV-1a, started from the seed.
    std::uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

PerfectHash PerfectHash::build(std::span<const std::string_view> keys) {
    // Equal keys collide under every seed, so the search below would never end.
    if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) {
        throw Error("A perfect hash needs distinct keys.");
    }
    PerfectHash result;
    if (keys.empty()) return result;
    // Grows by about half once 20000 seeds have failed: 5 slots, then 8, then 12. Rounding up
    // makes even 1 grow.
    for (std::size_t size = keys.size();; size += (size + 1) / 2) {
        for (std::uint32_t seed = 0; seed < 20000; ++seed) {
            std::vector<std::int32_t> slots(size, -1);
            bool collision = false;
            for (std::size_t i = 0; i < keys.size() && !collision; ++i) {
                auto& slot = slots[hash(seed, keys[i]) % size];
                collision = slot != -1;
                slot = static_cast<std::int32_t>(i);
            }
            if (!collision) {
                result.seed = seed;
                result.slots = std::move(slots);
                return result;
            }
        }
    }
}

std::optional<std::size_t> PerfectHash::candidate(std::string_view key) const {
    // Without slots the modulo below would divide by zero.
    if (slots.empty()) return std::nullopt;
    // A key outside the set can land on an occupied slot.
    std::int32_t index = slots[hash(seed, key) % slots.size()];
    if (index < 0) return std::nullopt;
    return static_cast<std::size_t>(index);
}

}  // namespace zantrove::framework
