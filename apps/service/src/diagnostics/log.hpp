#pragma once

// The structured-logging facade every module logs through.
//
//   log::info("zantrove::daemon", "Daemon started.", {{"pid", pid}, {"workspace_id", id}});
//   catch (...) { log::warn("zantrove::daemon", "Could not start the daemon.", {{"error", std::current_exception()}});
//   } log::critical("zantrove::app", "Lost the session record.", {{"error", std::current_exception()}});
//
// An event has a target (the module path: `zantrove::net`, `zantrove_desktop_lib::tray`), a level, a message and
// ordered named fields (snake_case names; the log file writes them in camelCase). An error value is recorded from an
// exception_ptr and written with its whole chain. Events go to the process-wide pipeline installed at start-up; before
// that (and in tests that install none) they go nowhere. Tests capture events with tests/support/log_capture.hpp.
//
// Spans mark an action (a command, a tray action); the current span follows the task (see trace.hpp).

#include <concepts>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "packages/base/src/task_context.hpp"

namespace zantrove::log {

// Most severe first: a filter at Info lets Error, Warn and Info through.
enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// An error recorded as a field: written as an error object with its cause chain.
struct ErrorValue {
    std::exception_ptr error;
};

// The value of one field.
class Value {
public:
    using Storage = std::variant<double, std::int64_t, std::uint64_t, bool, std::string, ErrorValue>;

    Value(double value) : storage_(value) {}
    Value(float value) : storage_(static_cast<double>(value)) {}
    template <std::signed_integral T>
    Value(T value) : storage_(static_cast<std::int64_t>(value)) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) Value(T value) : storage_(static_cast<std::uint64_t>(value)) {}
    Value(bool value) : storage_(value) {}
    Value(std::string value) : storage_(std::move(value)) {}
    Value(std::string_view value) : storage_(std::string(value)) {}
    Value(const char* value) : storage_(std::string(value)) {}
    Value(std::exception_ptr error) : storage_(ErrorValue{std::move(error)}) {}
    Value(ErrorValue error) : storage_(std::move(error)) {}

    const Storage& storage() const { return storage_; }

    // A plain rendering for console output and tests: strings as they are, errors as their chain on one line.
    std::string to_text() const;

private:
    Storage storage_;
};

struct Field {
    std::string_view name;
    Value value;
};

struct SpanData;

// One event as the outputs see it. Everything it points to lives for the duration of the dispatch only.
struct Event {
    Level level = Level::Info;
    std::string_view target;
    std::string_view module_path;  // empty: the target is the module path
    std::uint32_t line = 0;        // 0: unknown
    std::optional<std::string_view> message;
    std::span<const Field> fields;
    const SpanData* parent = nullptr;  // explicit parent span; null: the current span
};

// What a span keeps. Made when the span is created and not changed afterwards, except that outputs may fill
// their extensions while the span is being created. A span is the task context of the work inside it: it follows
// a task across threads (base/task_context.hpp) and blocking-pool work does not inherit it.
struct SpanData : TaskContext {
    Level level = Level::Info;
    std::string target;
    std::string name;
    std::vector<std::pair<std::string, Value>> fields;
    std::shared_ptr<const SpanData> parent;
    // Extension of the log layer: the trace identifier that the span carries, if any.
    std::optional<std::string> trace_id;
};

// One output of the pipeline (the log file layer, the console, a test capture). It sees only what its own
// `enabled` lets through. Calls come from any thread at any time.
class Output {
public:
    virtual ~Output() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    // The span is not yet visible to anyone else: an output may set its extensions here.
    virtual void on_new_span(SpanData& span, std::span<const Field> fields);
    // `scope` is the innermost span of the event (its explicit parent, else the current span), or null.
    virtual void on_event(const Event& event, const SpanData* scope) = 0;
};

// The outputs of a process, each behind its own filter.
class Pipeline {
public:
    explicit Pipeline(std::vector<std::unique_ptr<Output>> outputs);

    bool enabled(Level level, std::string_view target) const;
    void dispatch(const Event& event) const;
    std::shared_ptr<const SpanData> new_span(Level level, std::string_view target, std::string_view name,
                                             std::span<const Field> fields) const;

private:
    std::vector<std::unique_ptr<Output>> outputs_;
};

// Installs the process-wide pipeline; it stays for the life of the process. False (and the given pipeline is
// dropped) when one is installed already.
bool install_pipeline(std::unique_ptr<Pipeline> pipeline);

// The pipeline events currently go to (a scoped one first, else the installed one), or null.
const Pipeline* current_pipeline();

// Replaces the current pipeline for every thread while it lives (tests). Scopes nest.
class ScopedPipeline {
public:
    explicit ScopedPipeline(std::unique_ptr<Pipeline> pipeline);
    ~ScopedPipeline();
    ScopedPipeline(const ScopedPipeline&) = delete;
    ScopedPipeline& operator=(const ScopedPipeline&) = delete;

private:
    std::unique_ptr<Pipeline> pipeline_;
    const Pipeline* previous_;
};

// Whether an event of this level and target would reach any output. Check it before costly field values.
bool enabled(Level level, std::string_view target);

// Sends one event to the current pipeline, if it enables it.
void dispatch(const Event& event);

void event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
           std::source_location location = std::source_location::current());
void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
           std::source_location location = std::source_location::current());
// An error event marked critical (the field `critical` = true): it becomes a report.
void critical(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
              std::source_location location = std::source_location::current());
void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
          std::source_location location = std::source_location::current());
void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
          std::source_location location = std::source_location::current());
void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
           std::source_location location = std::source_location::current());
void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
           std::source_location location = std::source_location::current());

// A span: not entered when made. A disabled span (no output enables it, or no pipeline) records nothing.
class Span {
public:
    Span() = default;
    explicit Span(std::shared_ptr<const SpanData> data) : data_(std::move(data)) {}

    // A new span whose parent is the current span.
    static Span create(Level level, std::string_view target, std::string_view name,
                       std::initializer_list<Field> fields = {});
    // The current span of the calling task or thread (disabled when there is none).
    static Span current();

    bool disabled() const { return data_ == nullptr; }
    const std::shared_ptr<const SpanData>& data() const { return data_; }

    // Makes the span current on this thread until the guard ends; never hold it across a co_await. For coroutines
    // use trace.hpp's helpers, which make it current around every resumption of the task instead.
    class Guard {
    public:
        explicit Guard(std::shared_ptr<const SpanData> span);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        bool active_;  // entering a disabled span changes nothing
        TaskContextPtr previous_;
    };
    [[nodiscard]] Guard enter() const { return Guard(data_); }

private:
    std::shared_ptr<const SpanData> data_;
};

// The current span of the calling task or thread; null when there is none. Valid until the task next suspends.
const SpanData* current_span_data();

}  // namespace zantrove::log
