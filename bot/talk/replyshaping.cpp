#include "replyshaping.h"

#include <vector>

namespace talvoro::talk {

namespace {

struct Piece {
    qsizetype from;
    qsizetype to;
    QByteArray key; // letters and digits, folded
};

char16_t unit(char c) { return char16_t(static_cast<unsigned char>(c)); }
char16_t unit(QChar c) { return c.unicode(); }
bool ends(char16_t c) { return c == u'.' || c == u'!' || c == u'?'; }

void addKey(QByteArray& key, char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z')
        key.append(char(u - 'A' + 'a'));
    else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80)
        key.append(c);
}

void addKey(QByteArray& key, QChar c) {
    if (!c.isLetterOrNumber())
        return;
    const QString folded = QString(c).toCaseFolded();
    key.append(folded.toUtf8());
}

template <typename Text> std::vector<Piece> split(const Text& text) {
    std::vector<Piece> pieces;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && int(pieces.size()) < kMostSentences) {
        Piece p{i, i, {}};
        while (i < n && !ends(unit(text[i]))) {
            addKey(p.key, text[i]);
            ++i;
        }
        while (i < n && ends(unit(text[i])))
            ++i;
        while (i < n && unit(text[i]) == u' ')
            ++i;
        p.to = i;
        pieces.push_back(std::move(p));
    }
    if (i < n)
        pieces.push_back({i, n, QByteArray("\x01 the rest")}); // never equal to a sentence's key
    return pieces;
}

template <typename Text> Text dropRepeats(const Text& text) {
    std::vector<Piece> pieces = split(text);
    bool changed = false;
    size_t i = 0;
    while (i < pieces.size()) {
        bool dropped = false;
        for (size_t run = 1; run <= size_t(kLongestRun) && i + 2 * run <= pieces.size(); ++run) {
            bool same = true;
            for (size_t k = 0; k < run && same; ++k)
                same = !pieces[i + k].key.isEmpty() && pieces[i + k].key == pieces[i + run + k].key;
            if (!same)
                continue;
            pieces.erase(pieces.begin() + qsizetype(i + run), pieces.begin() + qsizetype(i + 2 * run));
            dropped = changed = true;
            break;
        }
        if (!dropped)
            ++i; // else look again from here: a third repeat may follow
    }
    if (!changed)
        return text;
    Text out;
    out.reserve(text.size());
    for (const Piece& p : pieces)
        out.append(text.mid(p.from, p.to - p.from));
    return out;
}

} // namespace

QByteArray dropRepeatedSentences(const QByteArray& line) { return dropRepeats(line); }

QString dropRepeatedSentences(const QString& reply) { return dropRepeats(reply); }

} // namespace talvoro::talk
