#include "consolefeed.h"

namespace talvoro::web {

ConsoleFeed::ConsoleFeed(ConsoleSurface& inner) : inner_(inner) {}

void ConsoleFeed::insertAtEnd(const QString& text, Rgb color) {
    inner_.insertAtEnd(text, color);
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = text.indexOf(QLatin1String("\r\n"), from);
        if (end < 0) {
            append(text.mid(from), color);
            return;
        }
        append(text.mid(from, end - from), color);
        finishLine();
        from = end + 2;
    }
}

void ConsoleFeed::append(const QString& text, Rgb color) {
    if (text.isEmpty()) return;
    const int room = kLongestLine - currentLength_;
    if (room <= 0) return;
    const QString piece = text.left(room);
    currentLength_ += int(piece.size());
    if (!current_.segments.isEmpty() && current_.segments.last().color == color)
        current_.segments.last().text += piece;
    else
        current_.segments.append({color, piece});
}

void ConsoleFeed::finishLine() {
    current_.number = next_++;
    lines_.push_back(std::move(current_));
    current_ = {};
    currentLength_ = 0;
    if (lines_.size() > size_t(kKeptLines)) lines_.pop_front();
    if (onLine) onLine(lines_.back());
}

} // namespace talvoro::web
