// Evaluator settings that the host and the tests may change.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

namespace velwin {

// Deepest chain of nested <srai> reductions that is followed; a deeper one
// answers the empty text.
inline constexpr int kSraiDepthLimit = 32;

// How long a <system> command may run before it is ended (milliseconds).
void set_system_time_limit(int ms);
int system_time_limit();

// The sentence being answered, for <input/>; set by the reply operation
// before each sentence.
void set_current_input(std::string_view sentence);

// The time <date/> shows: the clock, or a fixed time set by the tests.
void set_fixed_time(std::optional<std::time_t> when);

}  // namespace velwin
