#include "names.h"

#include "chatevent.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstdint>

namespace talvoro::store {

namespace {

// "name#2" -> "name": the same account logged on more than once.
bool chopDuplicateSuffix(QString& s) {
    const qsizetype hash = s.lastIndexOf(QLatin1Char('#'));
    if (hash <= 0 || hash + 1 >= s.size() || s.size() - hash - 1 > 9) return false;
    bool nonZero = false;
    for (qsizetype i = hash + 1; i < s.size(); ++i) {
        if (s[i].unicode() < '0' || s[i].unicode() > '9') return false;
        nonZero = nonZero || s[i] != QLatin1Char('0');
    }
    if (!nonZero) return false;
    s.truncate(hash);
    return true;
}

char16_t foldChar(QChar c) {
    const char16_t u = c.unicode();
    return u >= 'A' && u <= 'Z' ? char16_t(u + ('a' - 'A')) : u;
}

} // namespace

ParsedName parseName(const QString& raw) {
    ParsedName p = splitName(raw);
    p.account = foldNameCase(p.account);
    p.gateway = foldNameCase(p.gateway);
    return p;
}

ParsedName splitName(const QString& raw) {
    // The same grammar as parseServerName, on text: #N and @Gateway only.
    ParsedName p;
    QString s = raw.trimmed();
    // One "#N", before or after the gateway.
    const bool instance = chopDuplicateSuffix(s);
    p.variant = instance;
    const qsizetype at = s.lastIndexOf(QLatin1Char('@'));
    if (at > 0 && at + 1 < s.size()) {
        p.gateway = s.mid(at + 1);
        s.truncate(at);
        p.variant = true;
        if (!instance) chopDuplicateSuffix(s);
    }
    p.account = s;
    return p;
}

QString normalizeName(const QString& raw) { return parseName(raw).account; }

bool isMask(const QString& text) {
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

QString normalizeMask(const QString& raw) {
    const QString s = foldNameCase(raw.trimmed());
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (!(c == QLatin1Char('*') && out.endsWith(QLatin1Char('*')))) out.append(c);
    return out;
}

bool maskMatches(const QString& mask, const QString& normalizedName) {
    // State i = "the first i tokens of the mask matched"; one bit per state.
    uint64_t star = 0, any = 0;
    QVarLengthArray<std::pair<char16_t, uint64_t>, 32> literal;
    int tokens = 0;
    for (QChar c : mask) {
        if (c == QLatin1Char('*') && tokens > 0 && (star >> (tokens - 1)) & 1u) continue; // ** = *
        if (tokens >= kMaxNameLength) return false;
        const uint64_t bit = uint64_t(1) << tokens++;
        if (c == QLatin1Char('*')) {
            star |= bit;
        } else if (c == QLatin1Char('?')) {
            any |= bit;
        } else {
            const char16_t lc = foldChar(c);
            auto it = std::find_if(literal.begin(), literal.end(), [lc](auto& e) { return e.first == lc; });
            if (it == literal.end()) literal.push_back({lc, bit});
            else it->second |= bit;
        }
    }
    const uint64_t accept = uint64_t(1) << tokens;
    uint64_t states = 1;
    states |= (states & star) << 1;
    for (QChar c : normalizedName) {
        const char16_t lc = foldChar(c);
        uint64_t match = any;
        for (const auto& [ch, bits] : literal)
            if (ch == lc) match |= bits;
        states = ((states & match) << 1) | (states & star);
        states |= (states & star) << 1;
        if (!states) return false;
    }
    return (states & accept) != 0;
}

QString entryKey(const QString& raw, QString* error, const QString& ownGateway) {
    auto refuse = [&](const QString& why) {
        if (error) *error = why;
        return QString();
    };
    const QString text = raw.trimmed();
    if (text.isEmpty()) return refuse(QStringLiteral("no name given"));
    if (text.size() > kMaxNameLength)
        return refuse(QStringLiteral("name longer than %1 characters").arg(kMaxNameLength));
    for (QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return refuse(QStringLiteral("a name has no spaces or control characters"));
    if (isMask(text)) {
        if (text.contains(QLatin1Char('@')))
            return refuse(QStringLiteral("a mask matches account names; leave out the @gateway"));
        const QString mask = normalizeMask(text);
        if (mask == QLatin1String("*"))
            return refuse(QStringLiteral("the mask * would take in everyone"));
        return mask;
    }
    const ParsedName p = parseName(text);
    if (!p.gateway.isEmpty() && p.gateway != foldNameCase(ownGateway.trimmed()))
        return refuse(QStringLiteral("%1: entries name accounts of the robot's own gateway, not of %2 "
                                     "(a ban by name already catches every gateway)")
                          .arg(text, splitName(text).gateway));
    if (p.account.isEmpty()) return refuse(QStringLiteral("%1 names no account").arg(text));
    // The key is stored, exported and read back: it must read back as itself
    // ("a@b;@" would leave "a@b", which reads as account a on gateway b).
    const ParsedName again = parseName(p.account);
    if (again.account != p.account || !again.gateway.isEmpty())
        return refuse(QStringLiteral("%1 is not an account name").arg(text));
    return p.account;
}

bool normalizeFlags(const QString& raw, QString* flags, QString* error) {
    QString out;
    QString unknown;
    for (QChar c : raw.trimmed()) {
        const QChar u = c.toUpper();
        if (!kValidFlags.contains(u)) {
            if (!unknown.contains(c)) unknown.append(c);
            continue;
        }
        if (!out.contains(u)) out.append(u);
    }
    if (!unknown.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 %2; the flags are %3")
                         .arg(unknown.left(16),
                              unknown.size() == 1 ? QStringLiteral("is not a flag") : QStringLiteral("are not flags"),
                              kFlagsHelp);
        return false;
    }
    std::sort(out.begin(), out.end());
    *flags = out;
    return true;
}

} // namespace talvoro::store
