// The community's commands in the keeper's table: who may give them, what
// the robot checks before it asks the server, and what it says.
#include "community.h"

#include "clanrules.h"
#include "communitytext.h"
#include "communitywire.h"
#include "conversation.h"
#include "keeper.h"
#include "maildesk.h"
#include "names.h"
#include "robotcontext.h"
#include "userprofile.h"

#include <algorithm>

namespace talvoro::community {

namespace {

constexpr int kLongestMotd = 200;

QString listLine(const QString& title, const QStringList& items, int shown) {
    QString line = title + QStringLiteral(": ") + items.mid(0, shown).join(QStringLiteral(", "));
    if (items.size() > shown) line += QStringLiteral(" and %1 more").arg(items.size() - shown);
    return line + QLatin1Char('.');
}

// A typed account for a server command or a packet: "#N" of a second logon
// and a Diablo II character dropped; "" with *why when it names no account.
QString typedAccount(const QString& raw, QString* why) {
    const QString name = keeper::serverName(raw);
    if (name.isEmpty()) {
        *why = QStringLiteral("Give an account name.");
        return {};
    }
    bool fine = name.size() <= store::kMaxNameLength && !store::isMask(name) && !name.startsWith(QLatin1Char('#'));
    for (const QChar c : name) fine = fine && !c.isSpace() && c.category() != QChar::Other_Control;
    if (!fine) {
        *why = QStringLiteral("%1 is not an account name.").arg(oneLineText(raw));
        return {};
    }
    return name;
}

} // namespace

int Community::leastRankOf(const QString& word, int fallback) const {
    return keeper_ ? std::clamp(keeper_->config().ranks.value(word, fallback), 0, 200) : fallback;
}

void Community::registerCommands() {
    if (!keeper_) return;
    keeper::ExternalCommands& table = keeper_->externalCommands();
    table.removeOwner(QLatin1String(kOwner));
    for (const CommunityCommand& c : communityCommands()) {
        keeper::ExternalCommand cmd;
        cmd.word = QLatin1String(c.word);
        cmd.rank = leastRankOf(cmd.word, c.rank);
        cmd.help = QLatin1String(c.usage);
        if (cmd.word == QLatin1String("motd"))
            cmd.help = QStringLiteral("motd [TEXT]: the clan's message of the day, read from the server; "
                                      "TEXT sets it (rank %1)")
                           .arg(leastRankOf(QStringLiteral("setmotd"), kSetMotdRank));
        cmd.owner = QLatin1String(kOwner);
        const QString word = cmd.word;
        cmd.run = [this, word](const Caller& caller, const QStringList& args) {
            // The keeper says what comes back: one clean line, never a command.
            return speakable(run(word, caller, args));
        };
        QString why;
        if (!table.add(cmd, keeper_->commandTable(), &why))
            ctx_.console.writeFadeLine(QStringLiteral("[KEEPER] The command %1 is not available: %2").arg(word, why), 255,
                                       100, 100);
    }
}

QString Community::run(const QString& w, const Caller& caller, const QStringList& args) {
    if (w == QLatin1String("clan")) return cmdClan();
    if (w == QLatin1String("members")) return cmdMembers(args);
    if (w == QLatin1String("motd")) return cmdMotd(caller, args);
    if (w == QLatin1String("invite")) return cmdInvite(caller, args);
    if (w == QLatin1String("promote")) return cmdRank(caller, args, true);
    if (w == QLatin1String("demote")) return cmdRank(caller, args, false);
    if (w == QLatin1String("remove")) return cmdRemove(caller, args);
    if (w == QLatin1String("friends")) return cmdFriends(caller);
    if (w == QLatin1String("friend")) return cmdFriend(caller, args);
    if (w == QLatin1String("profile")) return cmdProfile(caller, args);
    if (w == QLatin1String("mail")) return cmdMail(caller, args);
    if (w == QLatin1String("inbox")) return cmdInbox(caller);
    return {};
}

QString Community::clanUnavailable() const {
    if (!clanClient(ctx_.connections[0].Client))
        return QStringLiteral("Clans are for the Warcraft III client codes (3RAW, PX3W).");
    if (!ctx_.connections[0].LoggedOn) return QStringLiteral("I am not logged on.");
    if (!roster_.inClan()) return QStringLiteral("I am in no clan.");
    return {};
}

// ---- reading the clan ---------------------------------------------------------------

QString Community::cmdClan() {
    if (const QString why = clanUnavailable(); !why.isEmpty()) return why;
    const ClanInfo c = roster_.info();
    int members = 0, invited = 0, online = 0;
    for (const ClanMember& m : c.members) {
        if (m.invited) {
            ++invited;
            continue;
        }
        ++members;
        online += m.online ? 1 : 0;
    }
    QString text = QStringLiteral("Clan %1").arg(c.tag);
    if (!c.name.isEmpty()) text += QStringLiteral(" (%1)").arg(c.name);
    if (!roster_.listed()) return text + QStringLiteral(": the member list has not come from the server yet.");
    text += QStringLiteral(": %1 member%2").arg(members).arg(members == 1 ? "" : "s");
    if (invited) text += QStringLiteral(", %1 invited").arg(invited);
    text += QStringLiteral(", %1 online. I am %2 %3.")
                .arg(online)
                .arg(QLatin1String(c.robotRank == ClanRank::Initiate ? "an" : "a"), rankName(c.robotRank));
    return text;
}

QString Community::cmdMembers(const QStringList& args) {
    if (const QString why = clanUnavailable(); !why.isEmpty()) return why;
    if (!roster_.listed()) return QStringLiteral("The member list has not come from the server yet.");
    const bool onlineOnly = args.value(0).compare(QLatin1String("online"), Qt::CaseInsensitive) == 0;
    QList<ClanMember> list;
    int online = 0;
    for (const ClanEntry& e : roster_.entries()) {
        online += (e.member.online && !e.member.invited) ? 1 : 0;
        if (!onlineOnly || (e.member.online && !e.member.invited)) list.append(e.member);
    }
    std::stable_sort(list.begin(), list.end(), [](const ClanMember& a, const ClanMember& b) {
        if (a.invited != b.invited) return b.invited;
        if (a.rank != b.rank) return a.rank > b.rank;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    QStringList items;
    for (const ClanMember& m : list) {
        QString item = m.name + QStringLiteral(" (") + (m.invited ? QStringLiteral("invited") : rankName(m.rank));
        if (m.online && !onlineOnly) item += QStringLiteral(", online");
        items.append(item + QLatin1Char(')'));
    }
    if (onlineOnly)
        return items.isEmpty() ? QStringLiteral("No member of %1 is online.").arg(roster_.info().tag)
                               : listLine(QStringLiteral("Online in %1 (%2)").arg(roster_.info().tag).arg(online), items,
                                          kListShown);
    return listLine(QStringLiteral("Members of %1 (%2, %3 online)").arg(roster_.info().tag).arg(items.size()).arg(online),
                    items, kListShown);
}

QString Community::cmdMotd(const Caller& caller, const QStringList& args) {
    if (const QString why = clanUnavailable(); !why.isEmpty()) return why;
    const ReplyTo to = replyTo(caller);
    QString refused;
    if (args.isEmpty()) {
        // Always from the server: PvPGN tells nobody when it changes.
        Request r{Kind::Motd};
        r.to = to;
        request(kClanMotd, encodeCookie, r, &refused);
        return refused;
    }
    const int least = leastRankOf(QStringLiteral("setmotd"), kSetMotdRank);
    if (caller.rank < least)
        return QStringLiteral("Setting the message of the day needs rank %1; yours is %2.").arg(least).arg(caller.rank);
    if (const QString why = clanRefusal(ClanAction::SetMotd, roster_.robotRank(), ClanRank::Peon, {}); !why.isEmpty())
        return why;
    const QString text = oneLineText(args.join(QLatin1Char(' ')));
    if (text.toUcs4().size() > kLongestMotd)
        return QStringLiteral("A message of the day is at most %1 characters.").arg(kLongestMotd);
    if (lane_.waiting() + 2 > PacketLane::kMaxWaiting)
        return QStringLiteral("The server is being asked a lot just now; try again in a moment.");
    Request r{Kind::SetMotd};
    r.to = to;
    r.text = text;
    r.audit = audit(QStringLiteral("clan motd"), to.actor, roster_.info().tag, text);
    const QByteArray bytes = encode(text);
    lane_.push(kClanSetMotd, encodeSetMotd(nextCookie_++, bytes));
    // No answer comes to a new MOTD: reading it back tells whether it took.
    request(kClanMotd, encodeCookie, r, &refused);
    return refused;
}

// ---- changing the clan -------------------------------------------------------------

QString Community::cmdInvite(const Caller& caller, const QStringList& args) {
    if (const QString why = clanUnavailable(); !why.isEmpty()) return why;
    QString why;
    const QString name = typedAccount(args.value(0), &why);
    if (name.isEmpty()) return args.isEmpty() ? QStringLiteral("Use: invite NAME") : why;
    if (foldNameCase(name) == foldNameCase(robotAccount())) return QStringLiteral("I am in the clan already.");
    if (const ClanEntry* e = roster_.find(name))
        return e->member.invited ? QStringLiteral("%1 is invited already; the answer is awaited.").arg(e->member.name)
                                 : QStringLiteral("%1 is in the clan already.").arg(e->member.name);
    if (const QString no = clanRefusal(ClanAction::Invite, roster_.robotRank(), ClanRank::Peon, name); !no.isEmpty())
        return no;
    const ReplyTo to = replyTo(caller);
    Request r{Kind::Invite};
    r.to = to;
    r.target = name;
    r.timeoutMs = kInviteMs;
    r.audit = audit(QStringLiteral("clan invite"), to.actor, name, {});
    const QByteArray wire = encode(name);
    roster_.invited(name, wire);
    QString refused;
    if (!request(kClanInvitation, [wire](uint32_t c) { return encodeCookieName(c, wire); }, r, &refused)) {
        roster_.answered(name, false);
        return refused;
    }
    return QStringLiteral("Asked %1 to join the clan; the answer follows.").arg(name);
}

QString Community::cmdRank(const Caller& caller, const QStringList& args, bool up) {
    if (const QString why = clanUnavailable(); !why.isEmpty()) return why;
    const QString verb = up ? QStringLiteral("promote") : QStringLiteral("demote");
    QString why;
    const QString typed = typedAccount(args.value(0), &why);
    if (typed.isEmpty()) return args.isEmpty() ? QStringLiteral("Use: %1 NAME").arg(verb) : why;
    const ClanEntry* e = roster_.find(typed);
    if (!e) return QStringLiteral("%1 is not in the clan.").arg(typed);
    if (e->member.invited) return QStringLiteral("%1 has not answered the invitation yet.").arg(e->member.name);
    if (foldNameCase(e->member.name) == foldNameCase(robotAccount())) return QStringLiteral("I do not change my own rank.");
    const QString name = e->member.name;
    if (keeper_) {
        const int theirs = keeper_->rankOf(name);
        if (theirs >= caller.rank) return QStringLiteral("%1 has rank %2; yours is %3.").arg(name).arg(theirs).arg(caller.rank);
    }
    const ClanAction action = up ? ClanAction::Promote : ClanAction::Demote;
    if (const QString no = clanRefusal(action, roster_.robotRank(), e->member.rank, name); !no.isEmpty()) return no;
    const ClanRank next = *nextRank(e->member.rank, action);
    const ReplyTo to = replyTo(caller);
    Request r{Kind::Rank};
    r.to = to;
    r.target = name;
    r.rank = next;
    r.audit = audit(QStringLiteral("clan ") + verb, to.actor, name, QStringLiteral("to ") + rankName(next));
    const QByteArray wire = e->wire.isEmpty() ? encode(name) : e->wire;
    QString refused;
    request(kClanRankChange, [wire, next](uint32_t c) { return encodeRankChange(c, wire, uint8_t(next)); }, r, &refused);
    return refused;
}

QString Community::cmdRemove(const Caller& caller, const QStringList& args) {
    if (const QString why = clanUnavailable(); !why.isEmpty()) return why;
    QString why;
    const QString typed = typedAccount(args.value(0), &why);
    if (typed.isEmpty()) return args.isEmpty() ? QStringLiteral("Use: remove NAME") : why;
    const ClanEntry* e = roster_.find(typed);
    if (!e) return QStringLiteral("%1 is not in the clan.").arg(typed);
    const QString name = e->member.name;
    if (foldNameCase(name) == foldNameCase(robotAccount())) return QStringLiteral("I do not remove myself.");
    if (keeper_) {
        const int theirs = keeper_->rankOf(name);
        if (theirs >= caller.rank) return QStringLiteral("%1 has rank %2; yours is %3.").arg(name).arg(theirs).arg(caller.rank);
    }
    if (const QString no = clanRefusal(ClanAction::Remove, roster_.robotRank(), e->member.rank, name); !no.isEmpty())
        return no;
    const ReplyTo to = replyTo(caller);
    Request r{Kind::Remove};
    r.to = to;
    r.target = name;
    r.audit = audit(QStringLiteral("clan remove"), to.actor, name, {});
    const QByteArray wire = e->wire.isEmpty() ? encode(name) : e->wire;
    QString refused;
    request(kClanRemoveMember, [wire](uint32_t c) { return encodeCookieName(c, wire); }, r, &refused);
    return refused;
}

// ---- friends and profiles ------------------------------------------------------------

QString Community::friendsText() const {
    if (!friends_.known()) return QStringLiteral("My friends list has not come from the server yet.");
    if (friends_.list().isEmpty()) return QStringLiteral("My friends list is empty.");
    QStringList items;
    int online = 0;
    for (const FriendInfo& f : friends_.list()) {
        online += f.online ? 1 : 0;
        QString where = f.online ? f.location : QStringLiteral("offline");
        if (f.online && !f.product.isEmpty()) where += (where.isEmpty() ? QString() : QStringLiteral(", ")) + f.product;
        items.append(QStringLiteral("%1 (%2)").arg(f.name, where));
    }
    return listLine(QStringLiteral("Friends (%1, %2 online)").arg(items.size()).arg(online), items, kListShown);
}

QString Community::cmdFriends(const Caller& caller) {
    if (!friendsClient(ctx_.connections[0].Client)) return QStringLiteral("This client code keeps no friends list.");
    if (!ctx_.connections[0].LoggedOn) return QStringLiteral("I am not logged on.");
    // Read afresh: the server does not tell every change.
    friendsRead();
    if (!friendsPending_ || friendsAsked_.size() >= PacketLane::kMaxWaiting) return friendsText();
    friendsAsked_.append(replyTo(caller));
    return {};
}

QString Community::cmdFriend(const Caller& caller, const QStringList& args) {
    const QString verb = args.value(0).toLower();
    const bool add = verb == QLatin1String("add");
    if ((!add && verb != QLatin1String("remove")) || args.size() < 2) return QStringLiteral("Use: friend add|remove NAME");
    if (!ctx_.connections[0].LoggedOn) return QStringLiteral("I am not logged on.");
    QString why;
    const QString name = typedAccount(args[1], &why);
    if (name.isEmpty()) return why;
    if (foldNameCase(name) == foldNameCase(robotAccount())) return QStringLiteral("I am not my own friend.");
    for (const FriendCommand& f : std::as_const(friendCommands_))
        if (foldNameCase(f.name) == foldNameCase(name)) return QStringLiteral("That is under way already.");
    if (friendCommands_.size() >= PacketLane::kMaxWaiting)
        return QStringLiteral("The server is being asked a lot just now; try again in a moment.");
    FriendCommand f;
    f.to = replyTo(caller);
    f.name = name;
    f.add = add;
    // The server's own friend commands, counted in its quota like any line.
    f.line = (add ? QByteArray("/f add ") : QByteArray("/f remove ")) + encode(name);
    f.audit = audit(QStringLiteral("friend ") + verb, f.to.actor, name, {});
    friendCommands_.append(f);
    talk_.queue.AddQueueWire(f.line, talk::OutgoingQueue::Priority::Normal, QLatin1String(kOwner));
    return {};
}

QString Community::cmdProfile(const Caller& caller, const QStringList& args) {
    if (!ctx_.connections[0].LoggedOn) return QStringLiteral("I am not logged on.");
    QString why;
    const QString name = typedAccount(args.value(0), &why);
    if (name.isEmpty()) return args.isEmpty() ? QStringLiteral("Use: profile NAME") : why;
    Request r{Kind::Profile};
    r.to = replyTo(caller);
    r.target = name;
    const QByteArray wire = encode(name);
    QString refused;
    request(kReadUserData, [wire](uint32_t c) { return encodeReadUserData(c, wire, profileKeys()); }, r, &refused);
    return refused;
}

// ---- mail ------------------------------------------------------------------------------

QString Community::cmdMail(const Caller& caller, const QStringList& args) {
    if (!mail_) return QStringLiteral("Mail needs the keeper's store.");
    const QString key = caller.via == Caller::Via::Operator ? QString() : caller.account;
    if (args.size() == 1 && args[0].compare(QLatin1String("clear"), Qt::CaseInsensitive) == 0)
        return mail_->clear(key);
    return mail_->leave(key, caller.via == Caller::Via::Operator ? QString() : caller.name, args.value(0),
                        args.mid(1).join(QLatin1Char(' ')));
}

QString Community::cmdInbox(const Caller& caller) {
    if (!mail_) return QStringLiteral("Mail needs the keeper's store.");
    if (caller.via == Caller::Via::Operator) return QStringLiteral("Mail waits for chatters; the operator gets none.");
    return mail_->inbox(caller.account);
}

} // namespace talvoro::community
