#pragma once

#include <cstdio>
#include <mutex>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/log_filter.hpp"

namespace zantrove {

// Human-readable lines on standard error: time, level, the spans the event sits in (with their fields), target,
// message and fields. Texts are scrubbed like the log file's, so a secret reaches neither.
class ConsoleOutput : public log::Output {
public:
    ConsoleOutput(log::Filter filter, bool colour, std::FILE* stream = stderr);

    bool enabled(log::Level level, std::string_view target) const override;
    void on_event(const log::Event& event, const log::SpanData* scope) override;

    // Colour stays on unless the environment's NO_COLOR is set to a non-empty text (bytes that are not UTF-8 do
    // not count).
    static bool colour_from_environment(const EnvLookup& environment);

private:
    log::Filter filter_;
    bool colour_;
    std::FILE* stream_;
    std::mutex mutex_;
};

}  // namespace zantrove
