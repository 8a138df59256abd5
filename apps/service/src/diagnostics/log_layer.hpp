#pragma once

#include <string>
#include <string_view>

#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/diagnostics/log_filter.hpp"
#include "packages/client-log/src/field_map.hpp"

namespace zantrove {

// The output that turns events into records of the process's logger (write_record) and gives spans their trace
// identifier (the `trace` field of the span).
class ClientLogLayer : public log::Output {
public:
    explicit ClientLogLayer(log::Filter filter);

    bool enabled(log::Level level, std::string_view target) const override;
    void on_new_span(log::SpanData& span, std::span<const log::Field> fields) override;
    void on_event(const log::Event& event, const log::SpanData* scope) override;

private:
    log::Filter filter_;
};

// The scope of a target: the second segment of zantrove:: and zantrove_desktop_lib:: targets ("app" without one),
// the first segment of any other.
std::string scope_for_target(std::string_view target);

// Field names as records write them: "message" becomes "msg", snake_case becomes camelCase.
std::string record_field_name(std::string_view name);

// Records one field into a field map the way the layer does.
void record_field(FieldMap& fields, std::string_view name, const log::Value& value);

// The kind name of an error, from the type of the last error in its chain.
std::string error_kind_name(const std::exception_ptr& error);

}  // namespace zantrove
