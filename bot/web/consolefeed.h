// The console as the web console sees it: a surface that passes everything
// on to the front end's own surface and also cuts the text into lines with
// their colours, keeping the last few hundred for a page that opens later.
#pragma once

#include "console.h"
#include "consolesurface.h"

#include <QList>
#include <deque>
#include <functional>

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

    const std::deque<ConsoleLine>& lines() const { return lines_; }
    // Told of every finished line, as it is written.
    std::function<void(const ConsoleLine&)> onLine;

private:
    void append(const QString& text, Rgb color);
    void finishLine();

    ConsoleSurface& inner_;
    ConsoleLine current_;
    int currentLength_ = 0;
    quint64 next_ = 1;
    std::deque<ConsoleLine> lines_;
};

} // namespace talvoro::web
