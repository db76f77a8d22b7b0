#include "consolecommunity.h"

#include "robotport.h"

namespace talvoro {

QStringList consoleClan(CommunityView* community) {
    if (!community) return {QStringLiteral("the clan is not kept by this robot.")};
    const ClanInfo c = community->clan();
    if (!c.inClan)
        return {QStringLiteral("not in a clan (clans are kept on the Warcraft III client codes, once logged on).")};
    int members = 0, invited = 0, online = 0;
    for (const ClanMember& m : c.members) {
        if (m.invited) {
            ++invited;
        } else {
            ++members;
            online += m.online ? 1 : 0;
        }
    }
    QString head = QStringLiteral("clan %1").arg(c.tag);
    if (!c.name.isEmpty()) head += QStringLiteral(" (%1)").arg(c.name);
    head += QStringLiteral(": %1 members").arg(members);
    if (invited) head += QStringLiteral(", %1 invited").arg(invited);
    head += QStringLiteral(", %1 online; I am %2 %3")
                .arg(online)
                .arg(QLatin1String(c.robotRank == ClanRank::Initiate ? "an" : "a"), clanRankName(c.robotRank));
    QStringList lines{head};
    if (!c.motd.isEmpty()) lines << QStringLiteral("message of the day: ") + c.motd;
    for (const ClanMember& m : c.members) {
        QString line = QStringLiteral("  %1 %2").arg(m.name, -16).arg(m.invited ? QStringLiteral("invited") : clanRankName(m.rank), -10);
        if (!m.invited) line += m.online ? QStringLiteral(" online") : QStringLiteral(" offline");
        if (m.online && !m.location.isEmpty()) line += QLatin1Char(' ') + m.location;
        lines << line.trimmed().prepend(QStringLiteral("  "));
    }
    return lines;
}

QStringList consoleFriends(CommunityView* community) {
    if (!community) return {QStringLiteral("the friends list is not kept by this robot.")};
    const QList<FriendInfo> list = community->friends();
    if (list.isEmpty()) return {QStringLiteral("the friends list is empty, or not read from the server yet.")};
    int online = 0;
    for (const FriendInfo& f : list) online += f.online ? 1 : 0;
    QStringList lines{QStringLiteral("friends: %1, %2 online").arg(list.size()).arg(online)};
    for (const FriendInfo& f : list) {
        QString line = QStringLiteral("  %1 %2").arg(f.name, -16).arg(f.online ? QStringLiteral("online") : QStringLiteral("offline"));
        if (!f.location.isEmpty()) line += QLatin1Char(' ') + f.location;
        if (!f.product.isEmpty()) line += QStringLiteral(" (%1)").arg(f.product);
        lines << line;
    }
    return lines;
}

} // namespace talvoro
