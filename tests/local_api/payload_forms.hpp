#pragma once

#include <nlohmann/json.hpp>

#include "apps/service/src/local_api/payloads.hpp"

// The daemon's reply payloads written back as JSON with every key, for tests that compare what was read: the
// dashboard's forms where the shell has them (agents, pings, runtimes), the daemon's wire form elsewhere.
namespace zantrove::testing {

nlohmann::ordered_json probe_json(const Probe& probe);
nlohmann::ordered_json status_json(const DaemonStatus& status);
nlohmann::ordered_json page_json(const AgentPage& page);

}  // namespace zantrove::testing
