// The channel roster as the pages get it: each user's client in words, the
// flags in words (the one rule of userflags.h), the keeper's rank and marks,
// and how long they have been here; and the live roster over the socket,
// coalesced per batch so a join flood costs one entry per user that changed.
#include "webconsole.h"

#include "clock.h"
#include "keeper.h"
#include "products.h"
#include "robotport.h"
#include "userflags.h"
#include "webreply.h"

#include <QJsonArray>

namespace talvoro::web {

QJsonObject WebConsole::userJson(const ChannelMember& m, keeper::Keeper* keeper, uint32_t now) {
    QJsonArray marks;
    int rank = 0;
    bool master = false;
    if (keeper) {
        const store::Standing s = keeper->standingOf(m.name);
        rank = s.master ? 200 : s.rank;
        master = s.master;
        if (s.safe || s.master) marks.append(QStringLiteral("safe"));
        if (s.banned && !s.safe && !s.master) marks.append(QStringLiteral("banned"));
    }
    if (m.flags & userflags::kSquelched) marks.append(QStringLiteral("ignored"));
    return {
        {QStringLiteral("key"), m.key()},
        {QStringLiteral("name"), m.name.shown},
        {QStringLiteral("account"), m.name.account},
        {QStringLiteral("product"), m.product},
        {QStringLiteral("productName"), products::name(m.product)},
        {QStringLiteral("ping"), qint64(m.ping)},
        {QStringLiteral("flags"), qint64(m.flags)},
        {QStringLiteral("flagWords"), QJsonArray::fromStringList(userflags::words(m.flags))},
        {QStringLiteral("op"), m.op()},
        {QStringLiteral("rank"), rank},
        {QStringLiteral("master"), master},
        {QStringLiteral("marks"), marks},
        {QStringLiteral("hereSeconds"), qint64(ticksSince(now, m.sinceTick) / 1000)},
        {QStringLiteral("beforeRobot"), m.beforeRobot},
    };
}

QJsonArray WebConsole::rosterJson() {
    keeper::Keeper* keeper = robot_.keeper();
    const uint32_t now = ticks_.tickCount();
    QJsonArray users;
    for (const ChannelMember& m : robot_.users()) users.append(userJson(m, keeper, now));
    return users;
}

QJsonObject WebConsole::rosterMessage(bool full) {
    QJsonObject message{{QStringLiteral("type"), QStringLiteral("roster")},
                        {QStringLiteral("full"), full},
                        {QStringLiteral("channel"), robot_.loggedOn() ? robot_.status().channel : QString()},
                        {QStringLiteral("keeper"), robot_.keeper() != nullptr}};
    if (full) {
        message.insert(QStringLiteral("users"), rosterJson());
        return message;
    }
    keeper::Keeper* keeper = robot_.keeper();
    const uint32_t now = ticks_.tickCount();
    QJsonArray set, gone;
    for (const QString& key : std::as_const(rosterSet_)) {
        if (const std::optional<ChannelMember> m = robot_.member(key)) set.append(userJson(*m, keeper, now));
        else gone.append(key);
    }
    for (const QString& key : std::as_const(rosterGone_)) gone.append(key);
    message.insert(QStringLiteral("set"), set);
    message.insert(QStringLiteral("gone"), gone);
    return message;
}

void WebConsole::onRosterEvent(const ChatEvent& event) {
    if (sockets_.isEmpty()) return;
    switch (event.kind()) {
    case ChatEventKind::Channel:
        rosterFull_ = true;
        break;
    case ChatEventKind::ShowUser:
    case ChatEventKind::Join:
    case ChatEventKind::UserFlags: {
        const QString key = event.name.shown.toCaseFolded(); // ChannelMember::key()
        rosterGone_.remove(key);
        // Past the roster's own bound a batch says "all of it" instead.
        if (!rosterFull_ && rosterSet_.size() < 2000) rosterSet_.insert(key);
        else rosterFull_ = true;
        break;
    }
    case ChatEventKind::Leave: {
        const QString key = event.name.shown.toCaseFolded();
        rosterSet_.remove(key);
        if (!rosterFull_ && rosterGone_.size() < 2000) rosterGone_.insert(key);
        else rosterFull_ = true;
        break;
    }
    default:
        return;
    }
    wake();
}

void WebConsole::checkLists() {
    // Ranks and marks come from the keeper's lists: when they moved (a
    // command, the page, another robot of the fleet), the pages get the
    // whole roster again.
    if (sockets_.isEmpty()) {
        listTimer_.stop();
        return;
    }
    keeper::Keeper* keeper = robot_.keeper();
    const quint64 generation = keeper ? keeper->users().generation() : 0;
    if (keeper == listKeeper_ && generation == listGeneration_) return;
    listKeeper_ = keeper;
    listGeneration_ = generation;
    rosterFull_ = true;
    wake();
}

} // namespace talvoro::web
