/*
 * Records log events in memory so that a test can ask what was logged. LogCapture installs a
 * pipeline whose single output filters by level and target, copies each event into a CapturedEvent
 * and passes it to a sink that appends it to a mutex-guarded list. Queries work on copies of that
 * list, so logging may go on while a test looks through the results.
 */
#include "tests/support/log_capture.hpp"

#include <variant>

namespace zantrove::testing {
namespace {

class CaptureOutput : public log::Output {
public:
    CaptureOutput(LogCapture::Filter filter, std::function<void(CapturedEvent)> sink)
        : filter_(std::move(filter)), sink_(std::move(sink)) {}

    bool enabled(log::Level level, std::string_view target) const override { return filter_(level, target); }

    void on_new_span(log::SpanData& span, std::span<const log::Field> fields) override {
        for (const auto& field : fields) {
            // Only a field that holds a string counts; a `trace` of another type leaves the span
            // without an identifier.
            if (field.name != "trace") continue;
            if (const auto* text = std::get_if<std::string>(&field.value.storage())) span.trace_id = *text;
        }
    }

    void on_event(const log::Event& event, const log::SpanData* scope) override {
        CapturedEvent captured;
        captured.level = event.level;
        // The target, message and field names are copied into strings owned by the capture,
        // because it is read long after the logging call has returned.
        captured.target = std::string(event.target);
        if (event.message) captured.message = std::string(*event.message);
        captured.line = event.line;
        for (const auto& field : event.fields)
            captured.fields.emplace_back(std::string(field.name), field.value);
        // Walks from the innermost span outwards and stops at the first identifier: with an
        // untraced span inside one traced "a" inside one traced "b", the event gets "a".
        for (const log::SpanData* span = scope; span != nullptr; span = span->parent.get()) {
            if (span->trace_id) {
                captured.trace = span->trace_id;
                break;
            }
        }
        sink_(std::move(captured));
    }

private:
    LogCapture::Filter filter_;
    std::function<void(CapturedEvent)> sink_;
};

}  // namespace

const log::Value* CapturedEvent::field(std::string_view name) const {
    for (const auto& [key, value] : fields) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::optional<std::string> CapturedEvent::text(std::string_view name) const {
    if (const auto* value = field(name)) return value->to_text();
    return std::nullopt;
}

std::vector<std::string> CapturedEvent::field_names() const {
    std::vector<std::string> names;
    for (const auto& field : fields)
        names.push_back(field.first);
    return names;
}

// A less verbose level compares lower, so a limit of Info lets Info through and drops whatever
// orders above it.
LogCapture::LogCapture(log::Level most_verbose)
    : LogCapture(Filter([most_verbose](log::Level level, std::string_view) { return level <= most_verbose; })) {}

LogCapture::LogCapture(Filter filter) : shared_(std::make_shared<Shared>()) {
    // The sink holds its own reference to the list, so the storage lives as long as the output
    // that writes to it, whichever goes first.
    auto shared = shared_;
    std::vector<std::unique_ptr<log::Output>> outputs;
    outputs.push_back(std::make_unique<CaptureOutput>(std::move(filter), [shared](CapturedEvent event) {
        std::lock_guard lock(shared->mutex);
        shared->events.push_back(std::move(event));
    }));
    scope_ = std::make_unique<log::ScopedPipeline>(std::make_unique<log::Pipeline>(std::move(outputs)));
}

std::vector<CapturedEvent> LogCapture::events() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->events;
}

std::vector<CapturedEvent> LogCapture::events_with_message(std::string_view message) const {
    std::vector<CapturedEvent> found;
    // The loop runs over a temporary copy, so moving events out of it leaves the stored ones
    // whole.
    for (auto& event : events()) {
        if (event.message && *event.message == message) found.push_back(std::move(event));
    }
    return found;
}

void LogCapture::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->events.clear();
}

}  // namespace zantrove::testing
