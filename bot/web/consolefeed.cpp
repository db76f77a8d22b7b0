#include "consolefeed.h"

#include "jsontext.h"

namespace talvoro::web {

ConsoleFeed::ConsoleFeed(ConsoleSurface& inner) : inner_(inner) {}

void ConsoleFeed::insertAtEnd(const QString& text, Rgb color) {
    inner_.insertAtEnd(text, color);
    const QStringView all(text);
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = all.indexOf(u"\r\n", from);
        if (end < 0) {
            append(all.sliced(from), color);
            return;
        }
        append(all.sliced(from, end - from), color);
        finishLine();
        from = end + 2;
    }
}

void ConsoleFeed::append(QStringView text, Rgb color) {
    if (text.isEmpty()) return;
    const qsizetype room = kLongestLine - current_.text.size();
    if (room <= 0) return;
    const QStringView piece = text.left(room);
    current_.text.append(piece);
    if (!current_.runs.isEmpty() && current_.runs.last().color == color)
        current_.runs.last().length += piece.size();
    else
        current_.runs.append({color, piece.size()});
}

void ConsoleFeed::finishLine() {
    current_.number = next_++;
    cutFresh_ = false;
    Kept* slot;
    if (ring_.size() < size_t(kKeptLines)) {
        ring_.emplace_back();
        slot = &ring_.back();
    } else {
        slot = &ring_[oldest_];
        oldest_ = (oldest_ + 1) % ring_.size();
    }
    // The line goes into the ring; the oldest line's room is kept for the next one.
    std::swap(*slot, current_);
    current_.text.resize(0);
    current_.runs.clear();
    if ((onLine || onNewLine) && (!watched || watched())) {
        if (onNewLine) onNewLine();
        if (onLine) onLine(cut(*slot));
    }
}

int ConsoleFeed::appendJsonSince(quint64 after, QByteArray& out) const {
    static const char hex[] = "0123456789abcdef";
    int count = 0;
    for (size_t k = 0; k < ring_.size(); ++k) {
        const Kept& line = ring_[(oldest_ + k) % ring_.size()];
        if (line.number <= after) continue;
        if (count++) out += ',';
        out += "{\"n\":";
        out += QByteArray::number(line.number);
        out += ",\"s\":[";
        qsizetype at = 0;
        for (qsizetype r = 0; r < line.runs.size(); ++r) {
            const Run& run = line.runs[r];
            const int rgb[3] = {run.color.r & 0xff, run.color.g & 0xff, run.color.b & 0xff};
            out += r ? ",[\"#" : "[\"#";
            for (int c : rgb) {
                out += hex[c >> 4];
                out += hex[c & 0xF];
            }
            out += "\",";
            appendJsonString(out, QStringView(line.text).sliced(at, run.length));
            out += ']';
            at += run.length;
        }
        out += "]}";
    }
    return count;
}

ConsoleLine ConsoleFeed::cut(const Kept& line) {
    ConsoleLine out;
    out.number = line.number;
    out.segments.reserve(line.runs.size());
    qsizetype at = 0;
    for (const Run& run : line.runs) {
        out.segments.append({run.color, line.text.mid(at, run.length)});
        at += run.length;
    }
    return out;
}

const std::deque<ConsoleLine>& ConsoleFeed::lines() const {
    if (!cutFresh_) {
        cut_.clear();
        for (size_t k = 0; k < ring_.size(); ++k) cut_.push_back(cut(ring_[(oldest_ + k) % ring_.size()]));
        cutFresh_ = true;
    }
    return cut_;
}

} // namespace talvoro::web
