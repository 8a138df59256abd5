#pragma once

#include <cstdint>

namespace zantrove {

// The kind of a Convex function, in the backend's order. A query reads; a mutation writes and is applied once (the
// server guards a repeated request); an action may do anything and is not guarded, so it is never sent twice.
enum class ConvexCallKind : std::uint8_t { query, mutation, action };

}  // namespace zantrove
