#include "userprofile.h"

#include "chatevent.h"
#include "communitytext.h"
#include "communitywire.h"

#include <QStringList>

namespace talvoro::community {

namespace {

enum Key { Sex, Age, Location, Description, LastLogon, TimeLogged, Account, KeyCount };

// "high low": a FILETIME as two decimal DWORDs.
std::optional<QDateTime> fileTimeText(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2) return std::nullopt;
    bool okHigh = false, okLow = false;
    const uint64_t high = parts[0].toULongLong(&okHigh);
    const uint64_t low = parts[1].toULongLong(&okLow);
    if (!okHigh || !okLow || high > 0xFFFFFFFFu || low > 0xFFFFFFFFu) return std::nullopt;
    const std::optional<qint64> ms = fileTimeToUnixMs((high << 32) | low);
    if (!ms || *ms == 0) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

} // namespace

const QList<QByteArray>& profileKeys() {
    static const QList<QByteArray> keys = {"profile\\sex",        "profile\\age",         "profile\\location",
                                           "profile\\description", "System\\Last Logon", "System\\Time Logged",
                                           "BNET\\acct\\username"};
    return keys;
}

ProfileFields profileFields(const QList<QString>& values) {
    ProfileFields f;
    auto at = [&](int k) { return oneLineText(values.value(k)); };
    f.sex = at(Sex);
    f.age = at(Age);
    f.location = at(Location);
    f.description = at(Description);
    f.lastLogon = fileTimeText(at(LastLogon));
    bool ok = false;
    const qint64 logged = at(TimeLogged).toLongLong(&ok);
    if (ok && logged > 0) f.timeLogged = logged;
    f.account = at(Account);
    static_assert(KeyCount == 7);
    return f;
}

bool noSuchAccount(const ProfileFields& fields, const QString& asked) {
    return !fields.account.isEmpty() && foldNameCase(fields.account) != foldNameCase(asked);
}

QString durationText(qint64 s) {
    if (s < 60) return QStringLiteral("%1s").arg(s);
    if (s < 3600) return QStringLiteral("%1m").arg(s / 60);
    if (s < 86400) return QStringLiteral("%1h %2m").arg(s / 3600).arg(s % 3600 / 60);
    return QStringLiteral("%1d %2h").arg(s / 86400).arg(s % 86400 / 3600);
}

QString profileAnswer(const QString& asked, const ProfileFields& f, int bytes) {
    QStringList facts;
    if (!f.sex.isEmpty()) facts << QStringLiteral("sex ") + f.sex;
    if (!f.age.isEmpty()) facts << QStringLiteral("age ") + f.age;
    if (!f.location.isEmpty()) facts << QStringLiteral("from ") + f.location;
    if (f.lastLogon) facts << QStringLiteral("last logon ") + f.lastLogon->toString(QStringLiteral("yyyy-MM-dd HH:mm")) +
                                  QStringLiteral(" UTC");
    if (f.timeLogged) facts << durationText(*f.timeLogged) + QStringLiteral(" logged");
    if (facts.isEmpty() && f.description.isEmpty()) return QStringLiteral("%1 has an empty profile.").arg(asked);
    QString text = asked + QStringLiteral(": ") + facts.join(QStringLiteral(", "));
    if (!f.description.isEmpty()) text += (facts.isEmpty() ? QString() : QStringLiteral(". ")) + f.description;
    return cutToBytes(text, bytes);
}

} // namespace talvoro::community
