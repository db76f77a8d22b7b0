// Names from the server and user-list lines from an imported file: the
// first line is a name (and a mask), the rest are `name rank [flags]`
// lines. Checks that a mask without wildcards matches exactly its own name,
// that a line taken reads back the same after export, and that the rules
// judge any name against the entries taken.
#include "names.h"
#include "storefake.h"
#include "userlist.h"
#include "userscommand.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvoro::store;

namespace {

[[noreturn]] void fail(const char* what, const QString& detail) {
    std::fprintf(stderr, "userlist: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

bool sameIgnoringCase(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].toLower() != b[i].toLower()) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype eol = text.indexOf(QLatin1Char('\n'));
    const QString name = eol < 0 ? text : text.left(eol);
    const QString rest = eol < 0 ? QString() : text.mid(eol + 1);

    const ParsedName parsed = parseName(name);
    for (QChar c : parsed.account)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') fail("account not case-folded", name);
    if (!isMask(name) && name.size() <= kMaxNameLength &&
        maskMatches(name, parsed.account) != sameIgnoringCase(name, parsed.account))
        fail("a mask without wildcards matched another name", name);
    QString error;
    const QString key = entryKey(name, &error);
    if (key.isEmpty() == error.isEmpty()) fail("entryKey gave both or neither", name);

    QList<UserEntry> entries;
    for (const QString& line : rest.split(QLatin1Char('\n'))) {
        const auto entry = parseUserLine(line, &error);
        if (!entry) continue;
        const QString exported = formatUserLine(*entry);
        const auto back = parseUserLine(exported, &error);
        if (!back) fail("an exported line was refused", exported + QStringLiteral(" / ") + error);
        if (back->name != entry->name || back->rank != entry->rank || back->flags != entry->flags ||
            back->reason != entry->reason || back->channel != entry->channel || back->changedBy != entry->changedBy ||
            back->changedAt != entry->changedAt || back->expires != entry->expires)
            fail("export changed a line", exported);
        entries.append(*entry);
    }
    NullStore store;
    UserList list(store);
    list.setOwnGateway(QStringLiteral("azeroth"));
    list.setMaster(QStringLiteral("boss"));
    list.setEntries(entries);
    const Standing s = list.standing(name, QString(), QDateTime::currentDateTimeUtc());
    if (s.banned && s.safe) fail("banned and safe", name);
    if (s.rank < 0 || s.rank > 200) fail("rank out of range", name);
    return 0;
}
