// One answer to a line of several sentences. The engine answers each
// sentence of a line and joins the answers into one reply; a chatter who
// says the same thing twice in a line ("hello. hello. hello.") would get the
// same answer as many times, and an engine may give the same answer to two
// sentences in a row. Before the engine is asked, a sentence that repeats the
// one before it is left out of the line; after it answered, a run of
// sentences that repeats the run before it is left out of the reply.
//
// Sentences end at a run of '.', '!' or '?' (with the spaces after it); two
// are the same when their letters and digits are, in any letter case. Runs of
// up to kLongestRun sentences are compared, over the first kMostSentences of
// a text (the rest stays as it is), so the work is linear in the text.
#pragma once

#include <QByteArray>
#include <QString>

namespace talvoro::talk {

inline constexpr int kLongestRun = 6;
inline constexpr int kMostSentences = 400;

// The chatter's line as wire or code-page bytes: only ASCII letters fold
// their case, every other byte is compared as it is.
QByteArray dropRepeatedSentences(const QByteArray& line);
// The engine's reply.
QString dropRepeatedSentences(const QString& reply);

} // namespace talvoro::talk
