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
#include "jsontext.h"
#include "webreply.h"

#include <QJsonArray>

namespace talvoro::web {

void WebConsole::appendUser(QByteArray& out, const ChannelMember& m, keeper::Keeper* keeper, uint32_t now) {
    QStringList marks;
    int rank = 0;
    bool master = false;
    if (keeper) {
        const store::Standing s = keeper->standingOf(m.name);
        rank = s.master ? 200 : s.rank;
        master = s.master;
        if (s.safe || s.master) marks << QStringLiteral("safe");
        if (s.banned && !s.safe && !s.master) marks << QStringLiteral("banned");
    }
    if (m.flags & userflags::kSquelched) marks << QStringLiteral("ignored");
    auto text = [&out](const char* key, QStringView value) {
        out += key;
        appendJsonString(out, value);
    };
    auto list = [&out](const char* key, const QStringList& values) {
        out += key;
        out += '[';
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i) out += ',';
            appendJsonString(out, values[i]);
        }
        out += ']';
    };
    auto flag = [](bool on) { return on ? "true" : "false"; };
    text("{\"key\":", m.key());
    text(",\"name\":", m.name.shown);
    text(",\"account\":", m.name.account);
    text(",\"product\":", m.product);
    text(",\"productName\":", products::name(m.product));
    out += ",\"ping\":" + QByteArray::number(m.ping);
    out += ",\"flags\":" + QByteArray::number(m.flags);
    list(",\"flagWords\":", userflags::words(m.flags));
    out += ",\"op\":";
    out += flag(m.op());
    out += ",\"rank\":" + QByteArray::number(rank);
    out += ",\"master\":";
    out += flag(master);
    list(",\"marks\":", marks);
    out += ",\"hereSeconds\":" + QByteArray::number(ticksSince(now, m.sinceTick) / 1000);
    out += ",\"beforeRobot\":";
    out += flag(m.beforeRobot);
    out += '}';
}

QByteArray WebConsole::rosterText(int* operators) {
    keeper::Keeper* keeper = robot_.keeper();
    const uint32_t now = ticks_.tickCount();
    const QList<ChannelMember> users = robot_.users();
    QByteArray out;
    out.reserve(256 * users.size() + 2);
    out += '[';
    if (operators) *operators = 0;
    for (qsizetype i = 0; i < users.size(); ++i) {
        if (i) out += ',';
        appendUser(out, users[i], keeper, now);
        if (operators && users[i].op()) ++*operators;
    }
    out += ']';
    return out;
}

QByteArray WebConsole::rosterMessage(bool full) {
    QByteArray out = "{\"type\":\"roster\",\"full\":";
    out += full ? "true" : "false";
    out += ",\"channel\":";
    // Known from the channel event; a console started later asks once.
    if (rosterChannel_.isEmpty() && robot_.loggedOn()) rosterChannel_ = robot_.status().channel;
    appendJsonString(out, robot_.loggedOn() ? rosterChannel_ : QString());
    out += ",\"keeper\":";
    out += robot_.keeper() ? "true" : "false";
    if (full) {
        out += ",\"users\":" + rosterText() + '}';
        return out;
    }
    keeper::Keeper* keeper = robot_.keeper();
    const uint32_t now = ticks_.tickCount();
    QStringList gone(rosterGone_.begin(), rosterGone_.end());
    out += ",\"set\":[";
    bool first = true;
    for (const QString& key : std::as_const(rosterSet_)) {
        const std::optional<ChannelMember> m = robot_.member(key);
        if (!m) {
            gone << key;
            continue;
        }
        if (!first) out += ',';
        first = false;
        appendUser(out, *m, keeper, now);
    }
    out += "],\"gone\":[";
    for (qsizetype i = 0; i < gone.size(); ++i) {
        if (i) out += ',';
        appendJsonString(out, gone[i]);
    }
    out += "]}";
    return out;
}

void WebConsole::onRosterEvent(const ChatEvent& event) {
    if (event.kind() == ChatEventKind::Channel) rosterChannel_ = event.text;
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
