// The console as the web console sees it: a surface that passes everything
// on to the front end's own surface and also cuts the text into lines with
// their colours, keeping the last few hundred for a page that opens later.
// With nobody watching a line costs a copy into kept room, no allocation: the
// lines are kept as text with colour runs in a ring, and cut into segments
// only when asked for.
#pragma once

#include "console.h"
#include "consolesurface.h"

#include <QList>
#include <deque>
#include <functional>
#include <vector>

namespace talvoro::web {

struct ConsoleLine {
    quint64 number = 0;            // 1, 2, ... in the order written
    QList<ColorSegment> segments;  // neighbours of one colour merged
};

class ConsoleFeed : public ConsoleSurface {
public:
    static constexpr int kKeptLines = 500;
    // An unfinished line longer than this is cut: a line end that never
    // comes must not grow the buffer.
    static constexpr int kLongestLine = 8192;

    explicit ConsoleFeed(ConsoleSurface& inner);

    void insertAtEnd(const QString& text, Rgb color) override;
    int length() const override { return inner_.length(); }
    void removeFirst(int count) override { inner_.removeFirst(count); }
    void clear() override { inner_.clear(); }

    // The kept lines, oldest first; valid until the next line is finished.
    const std::deque<ConsoleLine>& lines() const;
    // The number of the last finished line (0 before the first).
    quint64 lastNumber() const { return next_ - 1; }
    // Appends the kept lines numbered above `after` to `out` as JSON objects
    // ({"n":7,"s":[["#ffff00","text"],...]}) separated by commas, straight
    // from the ring; returns how many. What a batch of the live console
    // sends, cut and written only when it goes out.
    int appendJsonSince(quint64 after, QByteArray& out) const;
    // Told of every finished line, as it is written, while `watched` (when
    // set) says someone is watching.
    std::function<void(const ConsoleLine&)> onLine;
    // Told that a line was finished, without it (nothing is cut), while watched.
    std::function<void()> onNewLine;
    std::function<bool()> watched;

private:
    struct Run {
        Rgb color;
        qsizetype length = 0;
    };
    struct Kept {
        quint64 number = 0;
        QString text;     // the segments' texts one after another
        QList<Run> runs;  // their colours
    };

    void append(QStringView text, Rgb color);
    void finishLine();
    static ConsoleLine cut(const Kept& line);

    ConsoleSurface& inner_;
    Kept current_;
    quint64 next_ = 1;
    std::vector<Kept> ring_; // up to kKeptLines; oldest at oldest_ once full
    size_t oldest_ = 0;
    mutable std::deque<ConsoleLine> cut_; // lines() as last asked for
    mutable bool cutFresh_ = false;
};

} // namespace talvoro::web
