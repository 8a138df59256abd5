/*
 * Makes identifiers by hashing a process-wide counter under a random key. new_log_id hashes each
 * counter value twice, with one byte changed in between, and format_log_id writes the two 64-bit
 * results one after the other. The counter is shared by all threads; the key belongs to one thread
 * and changes with each call.
 */
#include "packages/client-log/src/log_id.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>

namespace zantrove {
namespace {

std::atomic<std::uint64_t> g_counter{0};

std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// SipHash-1-3 of a short message under a 128-bit key.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t length) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    std::size_t offset = 0;
    for (; offset + 8 <= length; offset += 8) {
        const std::uint64_t m = read_le64(data + offset);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The last block holds the length in its top byte and the left-over bytes below it. The 12
    // bytes from new_log_id give one full block, then 12 << 56 combined with bytes 8 to 11.
    std::uint64_t last = static_cast<std::uint64_t>(length & 0xff) << 56;
    for (std::size_t i = 0; offset + i < length; ++i)
        last |= static_cast<std::uint64_t>(data[offset + i]) << (8 * i);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

struct ThreadKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;

    ThreadKey() {
        // The standard library's non-deterministic source, fed by the system.
        std::random_device device;
        k0 = (std::uint64_t{device()} << 32) | device();
        k1 = (std::uint64_t{device()} << 32) | device();
    }
};

void append_hex(std::string& out, std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4)
        out.push_back(kDigits[(value >> shift) & 0xf]);
}

}  // namespace

std::string new_log_id() {
    // The constructor runs on a thread's first call, so the random source is read once per thread
    // and not for each identifier.
    thread_local ThreadKey key;
    const std::uint64_t k0 = key.k0;
    const std::uint64_t k1 = key.k1;
    ++key.k0;  // the next state taken on this thread gets a fresh key

    // Relaxed order is enough: only the distinctness of n matters, and no other data is published
    // through the counter.
    const std::uint64_t n = g_counter.fetch_add(1, std::memory_order_relaxed);
    unsigned char message[12] = {};
    for (int i = 0; i < 8; ++i)
        message[i] = static_cast<unsigned char>(n >> (8 * i));
    const std::uint64_t a = siphash13(k0, k1, message, sizeof(message));
    // Byte 8 lies just behind the counter. Setting it makes the second message differ from the
    // first for the same n, so that b is a hash of its own.
    message[8] = 1;
    const std::uint64_t b = siphash13(k0, k1, message, sizeof(message));

    return format_log_id(a, b);
}

std::string format_log_id(std::uint64_t a, std::uint64_t b) {
    std::string id;
    id.reserve(32);
    append_hex(id, a);
    append_hex(id, b);
    return id;
}

}  // namespace zantrove
