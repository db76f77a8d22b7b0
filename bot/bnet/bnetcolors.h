// Console colours of the client's fade lines.
#pragma once

namespace talvoro::bnetcolor {

// progress that came back from the server or completed
inline constexpr int Done[3] = {120, 220, 120};
// a request sent, a step under way
inline constexpr int Sent[3] = {220, 220, 120};
// refusals, closures and faults
inline constexpr int Fault[3] = {255, 100, 100};

} // namespace talvoro::bnetcolor
