// A profile read with SID_READUSERDATA and told in one or two chat lines.
//
// PvPGN answers a request for an account it does not know with the
// requester's own profile. The request therefore also asks for
// "BNET\acct\username", which PvPGN gives only for the requester's own
// account: a name there that is not the one asked for means there is no
// such account. (Battle.net leaves that key empty for others.)
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace talvoro::community {

// The keys asked for, in this order.
const QList<QByteArray>& profileKeys();

struct ProfileFields {
    QString sex;
    QString age;
    QString location;
    QString description;
    std::optional<QDateTime> lastLogon; // UTC
    std::optional<qint64> timeLogged;   // seconds
    QString account;                    // the "BNET\acct\username" value; "" = not given
};

// The values of one account, in the order of profileKeys(); missing values
// count as empty. A field the server left empty or could not serve is empty.
ProfileFields profileFields(const QList<QString>& values);

// True when the server answered with another account than `asked` (PvPGN's
// answer for an account it does not know).
bool noSuchAccount(const ProfileFields& fields, const QString& asked);

// The answer to "profile NAME": the fields the server gave, empty ones left
// out, line breaks turned to spaces, at most `bytes` bytes in UTF-8.
QString profileAnswer(const QString& asked, const ProfileFields& fields, int bytes);

// "3d 4h", "2h 5m", "7m", "40s".
QString durationText(qint64 seconds);

} // namespace talvoro::community
