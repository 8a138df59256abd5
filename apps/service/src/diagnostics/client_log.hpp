#pragma once

// The web front end's log records reach the desktop's log here: it has no file of its own, so its records and the
// errors it catches arrive through the command `client_log` and are written, scrubbed and reported like the
// desktop's own.

#include "apps/service/src/diagnostics/client_record.hpp"

namespace zantrove {

// The body of the command `client_log`: writes the record into the process's log with the source "renderer" or
// "renderer {source}". Never fails; before logging is set up the record is dropped.
void client_log(const ClientRecord& record);

}  // namespace zantrove
