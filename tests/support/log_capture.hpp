#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/service/src/diagnostics/log.hpp"

namespace zantrove::testing {

struct CapturedEvent {
    log::Level level = log::Level::Info;
    std::string target;
    std::optional<std::string> message;
    std::uint32_t line = 0;
    std::vector<std::pair<std::string, log::Value>> fields;
    std::optional<std::string> trace;  // the innermost traced span's identifier

    const log::Value* field(std::string_view name) const;
    // The field's plain text (errors as their chain), or nullopt when absent.
    std::optional<std::string> text(std::string_view name) const;
    std::vector<std::string> field_names() const;
};

// Captures the events of every thread while it lives, in place of the process's pipeline. Like the log layer, it
// takes the `trace` field of new spans as their trace identifier, so current_trace_id works inside its spans.
class LogCapture {
public:
    using Filter = std::function<bool(log::Level, std::string_view target)>;

    explicit LogCapture(log::Level most_verbose = log::Level::Trace);
    explicit LogCapture(Filter filter);

    std::vector<CapturedEvent> events() const;
    std::vector<CapturedEvent> events_with_message(std::string_view message) const;
    void clear();

private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<CapturedEvent> events;
    };
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<log::ScopedPipeline> scope_;
};

}  // namespace zantrove::testing
