// Every daemon reply (up to the 2 MiB frame), activity line and backend record is parsed and decoded here.
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "packages/base/src/json_decode.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/base/src/json_write.hpp"

namespace zantrove {
namespace {

// Only five of a record's keys are decoded. The "extra" array in each generated record has no
// member here, so the parser pays for it but no field receives it.
struct Agent {
    std::string id;
    std::string workspace_id;
    std::string name;
    std::optional<std::string> description;
    double created_at = 0;
};

// Pairs each camelCase wire key with its member. The string "Agent" is handed over beside the
// fields.
void decode_json(const json::Value& value, Agent& out) {
    json::read_record(
        value, "Agent",
        {json::field("id", out.id), json::field("workspaceId", out.workspace_id), json::field("name", out.name),
         json::field("description", out.description), json::field("createdAt", out.created_at)});
}

// An agent page close to the frame limit.
std::string agent_page(std::size_t bytes) {
    std::string text = "{\"agents\":[";
    // The size is tested before a record is added, so the text ends up past `bytes` by as much as
    // one record and the closing part.
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":"agent-)" + std::to_string(i) +
                R"(","workspaceId":"ws_01JDZ","name":"Codex in ~/src/project","description":"Works on the )"
                R"(dashboard \u00e9 and the daemon","createdAt":1765900000000.5,"extra":[1,2,{"x":null}]})";
    }
    text += "],\"cursor\":null}";
    return text;
}

void BM_ParseFrame(benchmark::State& state) {
    // The target is 2097152 - 200 = 2096952 bytes, built before the timed loop.
    auto text = agent_page(2 * 1024 * 1024 - 200);
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFrame)->Unit(benchmark::kMillisecond);

void BM_DecodeAgentPage(benchmark::State& state) {
    // Parsing happens once, outside the loop, so only the step from parsed value to vector is
    // timed. The result of find is dereferenced unchecked, which relies on agent_page writing
    // "agents".
    auto value = json::parse(agent_page(2 * 1024 * 1024 - 200));
    for (auto _ : state)
        benchmark::DoNotOptimize(json::decode<std::vector<Agent>>(*value.find("agents")));
}
BENCHMARK(BM_DecodeAgentPage)->Unit(benchmark::kMillisecond);

void BM_ParseActivityLine(benchmark::State& state) {
    // The newline is part of the parsed text, so the time includes accepting whitespace after the
    // object.
    std::string line =
        R"({"id":"p1","kind":"ping","phase":"finished","at":1765900000000.25,"actor":{"agentId":"a","name":"Codex"},)"
        R"("peer":null,"detail":"Answered the question about the build"})"
        "\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(line));
}
BENCHMARK(BM_ParseActivityLine);

void BM_WriteCompactRequest(benchmark::State& state) {
    // Filled once before the loop, so only serialisation is timed; ordered_json writes the keys in
    // the order they are inserted here.
    nlohmann::ordered_json request;
    request["command"] = "agents";
    request["cursor"] = "cursor-0123456789";
    request["protocolVersion"] = 4;
    request["cancelOnDisconnect"] = true;
    request["trace"] = "0123456789abcdef0123456789abcdef";
    for (auto _ : state)
        benchmark::DoNotOptimize(json::write_compact(request));
}
BENCHMARK(BM_WriteCompactRequest);

}  // namespace
}  // namespace zantrove
