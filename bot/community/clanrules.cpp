#include "clanrules.h"

namespace talvoro::community {

QString rankName(ClanRank rank) { return clanRankName(rank); }

std::optional<ClanRank> nextRank(ClanRank rank, ClanAction action) {
    if (action == ClanAction::Promote) {
        if (rank == ClanRank::Peon) return ClanRank::Grunt;
        if (rank == ClanRank::Grunt) return ClanRank::Shaman;
    } else if (action == ClanAction::Demote) {
        if (rank == ClanRank::Grunt) return ClanRank::Peon;
        if (rank == ClanRank::Shaman) return ClanRank::Grunt;
    }
    return std::nullopt;
}

namespace {

QString article(ClanRank rank) {
    return (rank == ClanRank::Initiate ? QStringLiteral("an ") : QStringLiteral("a ")) + rankName(rank);
}

} // namespace

QString clanRefusal(ClanAction action, ClanRank mine, ClanRank theirs, const QString& who) {
    const bool leader = mine == ClanRank::Chieftain;
    const bool officer = mine >= ClanRank::Shaman;
    const QString me = QStringLiteral("I am only %1 in the clan").arg(article(mine));
    switch (action) {
    case ClanAction::Invite:
        return officer ? QString() : me + QStringLiteral("; inviting takes a shaman or the chieftain.");
    case ClanAction::SetMotd:
        return officer ? QString() : me + QStringLiteral("; the message of the day takes a shaman or the chieftain.");
    case ClanAction::Promote:
    case ClanAction::Demote: {
        const bool up = action == ClanAction::Promote;
        if (theirs == ClanRank::Chieftain)
            return QStringLiteral("%1 is the chieftain; that rank is never %2.").arg(who, up ? "raised" : "lowered");
        if (theirs == ClanRank::Initiate)
            return QStringLiteral("%1 joined less than a week ago and cannot be moved yet.").arg(who);
        const std::optional<ClanRank> to = nextRank(theirs, action);
        if (!to)
            return up ? QStringLiteral("%1 is a shaman already; nobody is made chieftain.").arg(who)
                      : QStringLiteral("%1 is a peon already, the lowest rank.").arg(who);
        if (!officer) return me + QStringLiteral("; changing ranks takes a shaman or the chieftain.");
        if (!leader && (theirs >= ClanRank::Shaman || *to >= ClanRank::Shaman))
            return QStringLiteral("Only the chieftain makes or unmakes a shaman; I am a shaman.");
        return {};
    }
    case ClanAction::Remove:
        if (theirs == ClanRank::Chieftain) return QStringLiteral("%1 is the chieftain and cannot be removed.").arg(who);
        if (!officer) return me + QStringLiteral("; removing members takes a shaman or the chieftain.");
        if (!leader && theirs >= ClanRank::Shaman)
            return QStringLiteral("%1 is a shaman; only the chieftain removes a shaman.").arg(who);
        return {};
    }
    return QStringLiteral("That is not a clan action.");
}

} // namespace talvoro::community
