// Console colours of the client's fade lines.
#pragma once

#include "../core/console.h"

namespace talvoro::bnetcolor {

// progress that came back from the server or completed
inline constexpr Rgb Done{120, 220, 120};
// a request sent, a step under way
inline constexpr Rgb Sent{220, 220, 120};
// refusals, closures and faults
inline constexpr Rgb Fault{255, 100, 100};

} // namespace talvoro::bnetcolor
