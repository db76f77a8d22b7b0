// Evaluator settings that the host and the tests may change.
#pragma once

namespace velwin {

// Deepest chain of nested <srai> reductions that is followed; a deeper one
// answers the empty text.
inline constexpr int kSraiDepthLimit = 32;

// How long a <system> command may run before it is ended (milliseconds).
void set_system_time_limit(int ms);
int system_time_limit();

}  // namespace velwin
