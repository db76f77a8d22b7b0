// The chat server's flood quota, seen from the server: what it does with each
// chat line. Each line counts one per started 40 bytes; the counts of the
// lines of the last 5 seconds, kept in whole seconds, are summed with the new
// one; the line is refused when the sum reaches 5 (and still counts), lines
// over 200 bytes are refused, and the sum reaching 10 disconnects. A line
// leaves the window only once 5 full clock seconds have passed after its own
// second.
#pragma once

#include <QList>
#include <cstdint>

namespace talvoro::testing {

class ServerQuotaModel {
public:
    enum class Verdict { Passed, Refused, TooLong, Disconnected };

    struct Rules {
        int bytesPerCount = 40;
        int windowSeconds = 5;
        int refuseAt = 5;
        int disconnectAt = 10;
        int longestLine = 200;
    };

    ServerQuotaModel() = default;
    explicit ServerQuotaModel(Rules rules) : rules_(rules) {}

    // A line of `bytes` bytes arriving at `ms` on the server's clock.
    Verdict line(int64_t ms, int64_t bytes) {
        if (bytes > rules_.longestLine) return Verdict::TooLong;
        const int64_t second = ms / 1000;
        while (!lines_.isEmpty() && second - lines_.first().second > rules_.windowSeconds)
            lines_.removeFirst();
        const int count = int(bytes <= 0 ? 1 : (bytes + rules_.bytesPerCount - 1) / rules_.bytesPerCount);
        lines_.append({second, count});
        int sum = 0;
        for (const Line& l : lines_) sum += l.count;
        if (sum >= rules_.disconnectAt) return Verdict::Disconnected;
        if (sum >= rules_.refuseAt) return Verdict::Refused;
        return Verdict::Passed;
    }

private:
    struct Line {
        int64_t second;
        int count;
    };
    Rules rules_;
    QList<Line> lines_;
};

} // namespace talvoro::testing
