#include "ircmessage.h"

namespace talvoro::bridge::irc {

QByteArray IrcMessage::nick() const {
    qsizetype end = prefix.size();
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (prefix[i] == '!' || prefix[i] == '@') {
            end = i;
            break;
        }
    return prefix.left(end);
}

std::optional<IrcMessage> parseIrcLine(const QByteArray& raw) {
    QByteArray line = raw;
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty() || line.size() > kMaxLine || line.contains('\0')) return std::nullopt;
    const qsizetype n = line.size();
    qsizetype at = 0;
    auto skipSpaces = [&] {
        while (at < n && line[at] == ' ') ++at;
    };
    auto word = [&] {
        const qsizetype start = at;
        while (at < n && line[at] != ' ') ++at;
        return line.mid(start, at - start);
    };
    if (line[0] == '@') {
        word(); // tags: not needed, never read
        skipSpaces();
    }
    IrcMessage m;
    if (at < n && line[at] == ':') {
        ++at;
        m.prefix = word();
        skipSpaces();
    }
    m.command = word().toUpper();
    if (m.command.isEmpty()) return std::nullopt;
    for (char c : m.command)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
    for (;;) {
        skipSpaces();
        if (at >= n) break;
        if (line[at] == ':' || m.params.size() == kMaxParams - 1) {
            // The trailing parameter; the fifteenth takes the rest as it is.
            if (line[at] == ':') ++at;
            m.params.append(line.mid(at));
            break;
        }
        m.params.append(word());
    }
    return m;
}

void IrcLineReader::append(const QByteArray& bytes) {
    if (read_ > 0) {
        buffer_.remove(0, read_);
        read_ = 0;
    }
    qsizetype from = 0;
    if (skipping_) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf < 0) return;
        skipping_ = false;
        from = lf + 1;
    }
    buffer_.append(bytes.constData() + from, bytes.size() - from);
    // An unfinished line past the bound is given up now, not when it ends.
    const qsizetype lastLf = buffer_.lastIndexOf('\n');
    if (buffer_.size() - (lastLf + 1) > kMaxLine) {
        buffer_.truncate(lastLf + 1);
        skipping_ = true;
        ++overlong_;
    }
}

std::optional<QByteArray> IrcLineReader::next() {
    for (;;) {
        const qsizetype lf = buffer_.indexOf('\n', read_);
        if (lf < 0) {
            buffer_.remove(0, read_);
            read_ = 0;
            return std::nullopt;
        }
        QByteArray line = buffer_.mid(read_, lf - read_);
        read_ = lf + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.size() > kMaxLine) {
            ++overlong_;
            continue;
        }
        return line;
    }
}

void IrcLineReader::clear() {
    buffer_.clear();
    read_ = 0;
    skipping_ = false;
}

} // namespace talvoro::bridge::irc
