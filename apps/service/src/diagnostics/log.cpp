/*
 * Carries log calls to the outputs and keeps track of the current span. The level helpers build an
 * Event that borrows its texts and fields from the caller, find the current pipeline and let it
 * hand the event to the outputs whose filter accepts it. Two atomic pointers hold the pipelines,
 * and a scoped one hides the installed one. Spans live in the task context: Span::create makes one
 * under the current span, and a Guard swaps it in and later puts the former context back.
 */
#include "apps/service/src/diagnostics/log.hpp"

#include <atomic>
#include <cmath>
#include <mutex>

#include "packages/base/src/error.hpp"

namespace zantrove::log {
namespace {

std::atomic<const Pipeline*> g_installed{nullptr};
std::atomic<const Pipeline*> g_scoped{nullptr};
std::mutex g_install_mutex;

// The event points at the caller's message and field array without copying them. That holds
// because dispatch runs the outputs before it returns, while the caller's arguments are still
// alive.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
          const std::source_location& location) {
    const Pipeline* pipeline = current_pipeline();
    if (pipeline == nullptr || !pipeline->enabled(level, target)) return;
    Event event;
    event.level = level;
    event.target = target;
    event.line = location.line();
    event.message = message;
    event.fields = std::span<const Field>(fields.begin(), fields.size());
    pipeline->dispatch(event);
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

std::string Value::to_text() const {
    struct Visitor {
        std::string operator()(double v) const {
            // NaN has to be told apart before the sign is looked at: NaN > 0 is false, so it would
            // otherwise come out as "-inf".
            if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
            std::string text = std::to_string(v);
            return text;
        }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(std::uint64_t v) const { return std::to_string(v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(const ErrorValue& v) const { return render_chain(v.error); }
    };
    return std::visit(Visitor{}, storage_);
}

void Output::on_new_span(SpanData&, std::span<const Field>) {}

Pipeline::Pipeline(std::vector<std::unique_ptr<Output>> outputs) : outputs_(std::move(outputs)) {}

bool Pipeline::enabled(Level level, std::string_view target) const {
    for (const auto& output : outputs_) {
        if (output->enabled(level, target)) return true;
    }
    return false;
}

// Each output's filter is asked again here, because Pipeline::enabled returns true as soon as one
// output accepts the event. An explicit parent takes the place of the current span.
void Pipeline::dispatch(const Event& event) const {
    const SpanData* scope = event.parent != nullptr ? event.parent : current_span_data();
    for (const auto& output : outputs_) {
        if (!output->enabled(event.level, event.target)) continue;
        // The try block sits inside the loop, so an output that throws from on_event does not keep
        // the event from the outputs after it.
        try {
            output->on_event(event, scope);
        } catch (...) {
            // Logging never fails its caller.
        }
    }
}

// Returns null when no output wants the span. Entering such a span leaves the context alone, so
// spans made inside it get the nearest enabled span as their parent.
std::shared_ptr<const SpanData> Pipeline::new_span(Level level, std::string_view target, std::string_view name,
                                                   std::span<const Field> fields) const {
    if (!enabled(level, target)) return nullptr;
    auto span = std::make_shared<SpanData>();
    span->level = level;
    span->target = std::string(target);
    span->name = std::string(name);
    span->parent = Span::current().data();
    span->fields.reserve(fields.size());
    // Names are copied into owned strings because a Field holds just a view of its name, while the
    // span may outlive the call that made it.
    for (const auto& field : fields)
        span->fields.emplace_back(std::string(field.name), field.value);
    // The outputs run while the span is still mutable and private to this call; after the return
    // it is shared as const.
    for (const auto& output : outputs_) {
        if (!output->enabled(level, target)) continue;
        try {
            output->on_new_span(*span, fields);
        } catch (...) {
        }
    }
    return span;
}

// The mutex makes the check and the store one step, so of two racing callers one gets false and
// its pipeline is destroyed with the parameter.
bool install_pipeline(std::unique_ptr<Pipeline> pipeline) {
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load() != nullptr) return false;
    g_installed.store(pipeline.release());  // lives for the rest of the process
    return true;
}

// The acquire loads pair with the stores that publish a pipeline, so a thread that sees the
// pointer also sees the finished object. The returned pointer carries no ownership.
const Pipeline* current_pipeline() {
    if (const Pipeline* scoped = g_scoped.load(std::memory_order_acquire)) return scoped;
    return g_installed.load(std::memory_order_acquire);
}

// Depends on pipeline_ being declared before previous_: it is initialised first, so the exchange
// publishes the pointer it now owns. Nested scopes must end in reverse order, because each puts
// back the pointer it found.
ScopedPipeline::ScopedPipeline(std::unique_ptr<Pipeline> pipeline)
    : pipeline_(std::move(pipeline)), previous_(g_scoped.exchange(pipeline_.get())) {}

ScopedPipeline::~ScopedPipeline() {
    // Runs before the members are destroyed, so the global pointer has moved off this pipeline by
    // the time it is freed.
    g_scoped.store(previous_);
}

bool enabled(Level level, std::string_view target) {
    const Pipeline* pipeline = current_pipeline();
    return pipeline != nullptr && pipeline->enabled(level, target);
}

// Takes an event the caller has built, which allows an explicit parent or module path that the
// level helpers do not set.
void dispatch(const Event& event) {
    const Pipeline* pipeline = current_pipeline();
    if (pipeline == nullptr || !pipeline->enabled(event.level, event.target)) return;
    pipeline->dispatch(event);
}

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           std::source_location location) {
    emit(level, target, message, fields, location);
}

void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           std::source_location location) {
    emit(Level::Error, target, message, fields, location);
}

void critical(std::string_view target, std::string_view message, std::initializer_list<Field> fields,
              std::source_location location) {
    const Pipeline* pipeline = current_pipeline();
    // Tested before the fields are copied, so a disabled call does not pay for the vector.
    if (pipeline == nullptr || !pipeline->enabled(Level::Error, target)) return;
    // An initializer_list cannot grow, so the fields are copied to add the marker. The vector has
    // to outlive dispatch, since event.fields is a view into it.
    std::vector<Field> all(fields.begin(), fields.end());
    all.push_back(Field{"critical", true});
    Event event;
    event.level = Level::Error;
    event.target = target;
    event.line = location.line();
    event.message = message;
    event.fields = all;
    pipeline->dispatch(event);
}

void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields,
          std::source_location location) {
    emit(Level::Warn, target, message, fields, location);
}

void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields,
          std::source_location location) {
    emit(Level::Info, target, message, fields, location);
}

void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           std::source_location location) {
    emit(Level::Debug, target, message, fields, location);
}

void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields,
           std::source_location location) {
    emit(Level::Trace, target, message, fields, location);
}

Span Span::create(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
    const Pipeline* pipeline = current_pipeline();
    if (pipeline == nullptr) return Span();
    return Span(pipeline->new_span(level, target, name, std::span<const Field>(fields.begin(), fields.size())));
}

Span Span::current() {
    // The task context may be empty or of another type, and the cast gives null in both cases.
    const TaskContextPtr& context = current_task_context();
    const auto* span = dynamic_cast<const SpanData*>(context.get());
    if (span == nullptr) return Span();
    // This shared_ptr points at the span but shares ownership with the context pointer, so the
    // span stays alive even if the task's context changes later.
    return Span(std::shared_ptr<const SpanData>(context, span));
}

// active_ is set before the span is moved from. It is kept as its own flag because a null
// previous_ is a valid state to restore: it means there was no context before.
Span::Guard::Guard(std::shared_ptr<const SpanData> span) : active_(span != nullptr) {
    if (active_) previous_ = exchange_task_context(std::move(span));
}

Span::Guard::~Guard() {
    if (active_) exchange_task_context(std::move(previous_));
}

const SpanData* current_span_data() {
    return dynamic_cast<const SpanData*>(current_task_context().get());
}

}  // namespace zantrove::log
