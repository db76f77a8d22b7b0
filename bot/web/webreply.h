// Small pieces every part of the web console's API shares: JSON answers,
// errors with a reason, times as the pages get them, and the checks on text
// a command line takes.
#pragma once

#include "webconsole.h"

#include <QDateTime>
#include <QJsonDocument>

namespace talvoro::web {

inline QByteArray compactJson(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline WebConsole::Reply jsonReply(int status, const QJsonObject& object) {
    return {status, compactJson(object), "application/json", {}};
}

inline WebConsole::Reply errorReply(int status, const QString& why) {
    return jsonReply(status, {{QStringLiteral("error"), why}});
}

// ISO 8601 in UTC with a Z; "" for never.
inline QString isoUtc(const QDateTime& at) { return at.isValid() ? at.toUTC().toString(Qt::ISODate) : QString(); }

// A word the keeper's command line takes as one: no spaces, no control characters.
inline bool plainWord(const QString& text, int longest) {
    if (text.isEmpty() || text.size() > longest) return false;
    for (const QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return false;
    return true;
}

// One line of at most `longest` characters, without control characters.
inline bool oneLine(const QString& text, int longest) {
    if (text.size() > longest) return false;
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    return true;
}

// A query parameter as a whole number in [lowest, highest]; `fallback` when absent.
inline std::optional<int> queryNumber(const QUrlQuery& query, const QString& key, int fallback, int lowest,
                                      int highest) {
    if (!query.hasQueryItem(key)) return fallback;
    bool ok = false;
    const int n = query.queryItemValue(key, QUrl::FullyDecoded).toInt(&ok);
    if (!ok || n < lowest || n > highest) return std::nullopt;
    return n;
}

} // namespace talvoro::web
