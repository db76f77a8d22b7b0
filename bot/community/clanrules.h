// The clan's rank rules as the robot applies them before it sends anything.
// The server checks too little (PvPGN lets any member remove anyone, even
// the chieftain, and lets anyone set the message of the day), so what the
// official client would refuse is refused here, with the reason:
//
//  - only a shaman or the chieftain invites and sets the message of the day;
//  - a shaman moves only members below shaman, and only to ranks below
//    shaman; only the chieftain makes or unmakes a shaman;
//  - ranks run peon <-> grunt <-> shaman: nobody is made chieftain or taken
//    from it, and an initiate (less than a week in the clan) is not moved;
//  - a shaman removes members below shaman; only the chieftain removes a
//    shaman; the chieftain is never removed.
#pragma once

#include "robotport.h"

#include <QString>
#include <optional>

namespace talvoro::community {

enum class ClanAction { Invite, SetMotd, Promote, Demote, Remove };

// "peon", "grunt", ...
QString rankName(ClanRank rank);

// The rank a promotion or demotion leads to; nothing when there is none.
std::optional<ClanRank> nextRank(ClanRank rank, ClanAction action);

// Why the robot, of rank `mine`, may not do `action` to a member of rank
// `theirs` (named `who`); "" when it may. Invite and SetMotd ignore `theirs`.
QString clanRefusal(ClanAction action, ClanRank mine, ClanRank theirs, const QString& who);

} // namespace talvoro::community
