// The work counters of the reply in progress.
#include "reply_bounds.h"

#include "engine_core.h"

#include <string>

namespace velwin {

namespace {

// Keeps one process-wide tally of the work done for a reply and latches a stop once a bound is
// passed. The outermost ReplyBounds clears the tally, and the counting calls add to it and return
// false once a limit is exceeded. Matching, stepping, walking and text size share the cut flag;
// file writes and commands have their own stops, which leave the reply running.
struct Counters {
    int open = 0;
    long matches = 0;
    long steps = 0;
    std::size_t walked = 0;
    std::size_t written = 0;
    bool cut = false;
    bool reported = false;
    bool writes_stopped = false;
    std::optional<std::chrono::steady_clock::time_point> command_deadline;
    bool commands_stopped = false;
};

Counters counters;

}  // namespace

ReplyBounds::ReplyBounds() {
    if (counters.open++ > 0) return;
    counters = Counters{};
    // The reset also zeroed the nesting count; left at 0, an inner ReplyBounds would wipe the
    // outer one's tally.
    counters.open = 1;
}

ReplyBounds::~ReplyBounds() { --counters.open; }

bool reply_cut() { return counters.cut; }

void note_cut(std::string_view why) {
    // Kept apart from the cut flag: after a shortening was noted, a later cut still takes effect
    // but logs nothing.
    if (counters.reported) return;
    counters.reported = true;
    error_message("Reply cut short: " + std::string(why) + "\n");
}

void cut_reply(std::string_view why) {
    if (counters.cut) return;
    counters.cut = true;
    note_cut(why);
}

bool reply_match() {
    if (counters.cut) return false;
    // Counted before the test, so match 1000 passes and match 1001 cuts.
    if (++counters.matches > kReplyMatchLimit)
        cut_reply("more than " + std::to_string(kReplyMatchLimit) + " sentences and reductions");
    return !counters.cut;
}

bool reply_step() {
    if (counters.cut) return false;
    if (++counters.steps > kReplyStepLimit)
        cut_reply("more than " + std::to_string(kReplyStepLimit) + " elements evaluated");
    return !counters.cut;
}

bool reply_walk(std::size_t bytes) {
    if (counters.cut) return false;
    counters.walked += bytes;
    if (counters.walked > kReplyWalkLimit)
        cut_reply("more than " + std::to_string(kReplyWalkLimit) + " bytes of text worked through");
    return !counters.cut;
}

bool reply_fits(std::size_t size) {
    if (counters.cut) return false;
    if (size > kReplyTextLimit)
        cut_reply("a text grew past " + std::to_string(kReplyTextLimit) + " characters");
    return !counters.cut;
}

bool reply_write(std::size_t bytes) {
    if (counters.writes_stopped) return false;
    if (counters.written + bytes > kReplyWriteLimit) {
        // The stop latches: with 1,048,000 bytes written, a request for 1,000 is refused, and so
        // is a later one for 10.
        counters.writes_stopped = true;
        error_message("Reply writes stopped: more than " + std::to_string(kReplyWriteLimit) +
                      " bytes to the gossip file and conversation log\n");
        return false;
    }
    counters.written += bytes;
    return true;
}

bool reply_writes_stopped() { return counters.writes_stopped; }

std::optional<std::chrono::steady_clock::time_point> reply_command_deadline(std::chrono::milliseconds limit) {
    const auto now = std::chrono::steady_clock::now();
    // Only the first call sets the deadline: with a 5000 ms limit, a call 3000 ms later has 2000
    // ms left.
    if (!counters.command_deadline) counters.command_deadline = now + limit;
    if (now < *counters.command_deadline) return counters.command_deadline;
    if (!counters.commands_stopped) {
        counters.commands_stopped = true;
        error_message("Reply commands stopped: they used their " + std::to_string(limit.count()) + " ms\n");
    }
    return std::nullopt;
}

}  // namespace velwin
