// Bounds on the work of one reply: however a personality's templates and a
// user's line combine, one reply takes bounded time, memory and disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velwin {

// Past any of these the sentence being answered gives the empty text, the
// sentences after it are not answered, and one error line says why.
inline constexpr long kReplyMatchLimit = 1000;               // sentences and reductions matched
inline constexpr long kReplyStepLimit = 20000;               // elements the evaluator handles
inline constexpr std::size_t kReplyTextLimit = 4u << 20;     // largest text built while answering
inline constexpr std::size_t kReplyWalkLimit = 32u << 20;    // bytes the evaluator walks over
inline constexpr int kNestingLimit = 64;                     // elements of one kind, one in another
// A longer line is answered as far as this; one error line says so.
inline constexpr std::size_t kReplyLineLimit = 64u << 10;

// Past this a reply goes on but writes nothing more to the gossip file or
// the conversation log (one error line).
inline constexpr std::size_t kReplyWriteLimit = 1u << 20;

// Holds the bounds of one reply for as long as it lives. An inner one (a
// template evaluated while a reply is being answered) shares the outer one's.
class ReplyBounds {
public:
    ReplyBounds();
    ~ReplyBounds();
    ReplyBounds(const ReplyBounds&) = delete;
    ReplyBounds& operator=(const ReplyBounds&) = delete;
};

// Whether the reply in progress ran past a bound.
bool reply_cut();
// Cuts the reply in progress. The first bound a reply meets writes its one
// error line.
void cut_reply(std::string_view why);
// Writes that line for a bound that shortens the reply without ending it.
void note_cut(std::string_view why);
// Each of these counts work of the reply in progress and returns false once
// the reply is cut (cutting it when the work passes its bound).
bool reply_match();                   // a sentence or reduction is matched
bool reply_step();                    // an element is handled
bool reply_walk(std::size_t bytes);   // a pass walks over a text
bool reply_fits(std::size_t size);    // a text of this size is about to be built
// Reserves `bytes` of file writes; false, with nothing to be written, when
// they would pass the bound.
bool reply_write(std::size_t bytes);
bool reply_writes_stopped();

// The commands of one reply share one time limit, counted from the first
// one's start: when the next may have to stop, or nothing (once with an
// error line) when that time is used up and no more may start.
std::optional<std::chrono::steady_clock::time_point> reply_command_deadline(std::chrono::milliseconds limit);

}  // namespace velwin
