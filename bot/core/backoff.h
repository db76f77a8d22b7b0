// The robot's back-off between tries to connect again, one rule for every
// link it keeps (Battle.net, the bridged networks): waits double from 5 s up
// to 5 minutes, each shortened by up to a fifth at random so that many
// clients cut off together do not all come back in the same second.
#pragma once

#include <algorithm>

namespace talvoro::backoff {

inline constexpr int kFirstDelayMs = 5000;
inline constexpr int kLongestDelayMs = 5 * 60 * 1000;
// A link that stays up this long starts the series again.
inline constexpr int kStableMs = 60 * 1000;

// The unjittered wait before attempt n (1 = the first after a loss).
inline int nominalDelayMs(int attempt) {
    int delay = kFirstDelayMs;
    for (int k = 1; k < attempt && delay < kLongestDelayMs; ++k) delay *= 2;
    return std::min(delay, kLongestDelayMs);
}

// The wait itself; fraction in [0, 1) from the caller's random source.
inline int delayMs(int attempt, double fraction) {
    const int nominal = nominalDelayMs(attempt);
    return nominal - int(nominal * std::clamp(fraction, 0.0, 1.0) / 5);
}

} // namespace talvoro::backoff
