/*
 * Pins the committed limits document byte for byte and checks the values read from it. It also
 * covers the parser's error texts and the fatal path for a broken committed document.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/local_api/limits.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {
namespace {

TEST(WireLimits, CommittedDocumentIsTheExactText) {
    auto document = wire_limits_document();
    // The five lines end in \r\n. With plain line feeds the size would be 92, so a change of line
    // endings shows up here.
    EXPECT_EQ(document.size(), 97u);
    EXPECT_EQ(document,
              "{\r\n  \"frameBytes\": 2097152,\r\n  \"sharedValueBytes\": 700000,\r\n"
              "  \"sharedChunkCharacters\": 16384\r\n}\r\n");
}

TEST(WireLimits, ParsedOnceWithTheCommittedValues) {
    // Eight threads race for the first call. Each writes its own slot of a vector that is already
    // at full size, so no lock is needed, and equal addresses prove one shared object.
    std::vector<const WireLimits*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &wire_limits(); });
    for (auto& thread : threads)
        thread.join();
    for (const auto* limits : seen)
        EXPECT_EQ(limits, seen.front());
    EXPECT_EQ(wire_limits().frame_bytes, 2097152u);
    EXPECT_EQ(wire_limits().shared_value_bytes, 700000u);
}

TEST(WireLimits, OnlyTheTwoReadMembersMatter) {
    auto limits = parse_wire_limits("{\"frameBytes\": 5, \"sharedValueBytes\": 6}\n");
    EXPECT_EQ(limits.frame_bytes, 5u);
    EXPECT_EQ(limits.shared_value_bytes, 6u);

    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1. In `{"frameBytes": -1` the number ends at column 17, and in the last
    // case the stray x stands at column 42.
    const Case cases[] = {
        {R"({"frameBytes": 1})", "missing field `sharedValueBytes` at line 1 column 17"},
        {R"({"frameBytes": 1, "frameBytes": 1, "sharedValueBytes": 2})",
         "duplicate field `frameBytes` at line 1 column 33"},
        {R"({"frameBytes": -1, "sharedValueBytes": 2})", "invalid value: integer, expected u64 at line 1 column 17"},
        {R"({"frameBytes": 1.5, "sharedValueBytes": 2})",
         "invalid type: floating point, expected u64 at line 1 column 18"},
        {R"({"frameBytes": 1, "sharedValueBytes": 2} x)", "trailing characters at line 1 column 42"},
    };
    for (const auto& c : cases) {
        try {
            parse_wire_limits(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const DecodeError& e) {
            EXPECT_EQ(render_chain(e), c.message) << c.text;
        }
    }
}

TEST(WireLimitsDeathTest, BrokenCommittedDocumentIsFatal) {
    // The statement runs in a child process, which must die with this text on standard error.
    // Suites whose names end in DeathTest are run first by GoogleTest, before the threads above
    // are started.
    EXPECT_DEATH(parse_committed_wire_limits("{\"frameBytes\": 1}"), "committed wire limits must be valid");
}

}  // namespace
}  // namespace zantrove
