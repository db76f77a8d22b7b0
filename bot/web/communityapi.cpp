// The Bridges page and the Status page's clan and friends, read through the
// robot's port; "not running" while no layer keeps them.
#include "webconsole.h"

#include "products.h"
#include "robotport.h"
#include "webreply.h"

#include <QJsonArray>

namespace talvoro::web {

namespace {

QString rankWord(ClanRank rank) {
    switch (rank) {
    case ClanRank::Initiate: return QStringLiteral("Initiate");
    case ClanRank::Peon: return QStringLiteral("Peon");
    case ClanRank::Grunt: return QStringLiteral("Grunt");
    case ClanRank::Shaman: return QStringLiteral("Shaman");
    case ClanRank::Chieftain: return QStringLiteral("Chieftain");
    }
    return {};
}

} // namespace

WebConsole::Reply WebConsole::bridgesApi(bool post) {
    if (post) return errorReply(405, QStringLiteral("method not allowed"));
    BridgeControl* bridges = robot_.bridges();
    if (!bridges) return jsonReply(200, {{QStringLiteral("running"), false}});
    QJsonArray list;
    for (const BridgeInfo& b : bridges->bridges())
        list.append(QJsonObject{{QStringLiteral("network"), b.network},
                                {QStringLiteral("enabled"), b.enabled},
                                {QStringLiteral("state"), b.state},
                                {QStringLiteral("detail"), b.detail},
                                {QStringLiteral("lastError"), b.lastError},
                                {QStringLiteral("relayedIn"), b.relayedIn},
                                {QStringLiteral("relayedOut"), b.relayedOut},
                                {QStringLiteral("dropped"), b.dropped}});
    return jsonReply(200, {{QStringLiteral("running"), true}, {QStringLiteral("bridges"), list}});
}

WebConsole::Reply WebConsole::communityApi(bool post) {
    if (post) return errorReply(405, QStringLiteral("method not allowed"));
    CommunityView* community = robot_.community();
    if (!community) return jsonReply(200, {{QStringLiteral("running"), false}});
    const ClanInfo clan = community->clan();
    QJsonArray members;
    for (const ClanMember& m : clan.members)
        members.append(QJsonObject{{QStringLiteral("name"), m.name},
                                   {QStringLiteral("rank"), rankWord(m.rank)},
                                   {QStringLiteral("online"), m.online},
                                   {QStringLiteral("location"), m.location}});
    QJsonArray friends;
    for (const FriendInfo& f : community->friends())
        friends.append(QJsonObject{{QStringLiteral("name"), f.name},
                                   {QStringLiteral("online"), f.online},
                                   {QStringLiteral("location"), f.location},
                                   {QStringLiteral("product"), f.product},
                                   {QStringLiteral("productName"), products::name(f.product)}});
    return jsonReply(200, {{QStringLiteral("running"), true},
                           {QStringLiteral("clan"), QJsonObject{{QStringLiteral("inClan"), clan.inClan},
                                                                {QStringLiteral("tag"), clan.tag},
                                                                {QStringLiteral("name"), clan.name},
                                                                {QStringLiteral("motd"), clan.motd},
                                                                {QStringLiteral("robotRank"), rankWord(clan.robotRank)},
                                                                {QStringLiteral("members"), members}}},
                           {QStringLiteral("friends"), friends}});
}

} // namespace talvoro::web
