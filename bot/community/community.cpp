// The community's wiring: packets in and out, the clan and friends as the
// server tells them, answers to the callers, the audit trail.
#include "community.h"

#include "clanrules.h"
#include "communitytext.h"
#include "communitywire.h"
#include "conversation.h"
#include "keeper.h"
#include "keeperstore.h"
#include "maildesk.h"
#include "names.h"
#include "robotcontext.h"
#include "userprofile.h"
#include "wireencoding.h"

namespace talvoro::community {

namespace {

constexpr int kTickMs = 1000;

ClanRank rankOf(uint8_t wire) { return ClanRank(std::min<uint8_t>(wire, kHighestClanRank)); }

} // namespace

bool Community::clanClient(const QByteArray& client) { return client == "3RAW" || client == "PX3W"; }

bool Community::friendsClient(const QByteArray& client) {
    return client == "RATS" || client == "PXES" || clanClient(client);
}

Community::Community(RobotContext& context, talk::Conversation& talk, Hooks hooks, NowFn nowUtc)
    : ctx_(context), talk_(talk), hooks_(std::move(hooks)), nowUtc_(std::move(nowUtc)),
      lane_(context.ticks, context.timers,
            [this](uint8_t id, const QByteArray& payload) {
                return ctx_.connections[0].LoggedOn && hooks_.sendPacket && hooks_.sendPacket(id, payload);
            }),
      timer_(context.timers.createTimer()) {
    timer_->setInterval(kTickMs);
    timer_->setCallback([this] { tick(); });
    timer_->start();
    config_ = CommunityConfig::read(ctx_.store);
}

Community::~Community() { attachKeeper(nullptr, nullptr); }

void Community::attachKeeper(keeper::Keeper* keeper, store::KeeperStore* store) {
    if (keeper_ && keeper_ != keeper) keeper_->externalCommands().removeOwner(QLatin1String(kOwner));
    if (store_ != store) mail_.reset();
    keeper_ = keeper;
    store_ = store;
    if (store_ && !mail_) {
        MailDesk::Env env;
        env.robot = [this] { return robotAccount(); };
        env.banned = [this](const ChatName& name) {
            return keeper_ && keeper_->users()
                                  .standingOf(name.account, name.gateway, store::normalizeName(channel_), now())
                                  .banned;
        };
        env.present = [this](const QString& key) -> std::optional<ChatName> {
            const auto it = present_.constFind(key);
            if (it == present_.cend()) return std::nullopt;
            return *it;
        };
        env.now = [this] { return now(); };
        mail_ = std::make_unique<MailDesk>(ctx_, talk_.queue, *store_, std::move(env));
    }
    registerCommands();
}

void Community::reload() {
    config_ = CommunityConfig::read(ctx_.store);
    registerCommands();
}

QDateTime Community::now() const { return nowUtc_ ? nowUtc_() : QDateTime::currentDateTimeUtc(); }

QString Community::decode(const QByteArray& bytes) const { return decodeWireAs(bytes, ctx_.settings.wireEncoding); }

QByteArray Community::encode(const QString& text) const { return talk_.queue.wire(text); }

QString Community::robotAccount() const {
    const ConnectionRecord& me = ctx_.connections[0];
    const ChatName n = parseServerName(me.UniqueName.isEmpty() ? me.Username : me.UniqueName, me.Client,
                                       ctx_.settings.wireEncoding);
    return decode(n.accountWire);
}

QByteArray Community::robotAccountWire() const {
    const ConnectionRecord& me = ctx_.connections[0];
    return parseServerName(me.UniqueName.isEmpty() ? me.Username : me.UniqueName, me.Client,
                           ctx_.settings.wireEncoding)
        .accountWire;
}

// ---- the link ---------------------------------------------------------------

void Community::loggedOn() {
    const QByteArray client = ctx_.connections[0].Client;
    if (clanClient(client) && roster_.inClan()) readClanState();
    if (friendsClient(client)) friendsRead();
}

void Community::readClanState() {
    request(kClanMemberList, encodeCookie, Request{Kind::MemberList});
    request(kClanMotd, encodeCookie, Request{Kind::Motd});
    const uint32_t tag = roster_.tagValue();
    const QByteArray me = robotAccountWire();
    request(kClanMemberInformation, [tag, me](uint32_t c) { return encodeMemberInformation(c, tag, me); },
            Request{Kind::MemberInfo});
}

void Community::friendsRead() {
    if (friendsPending_) return;
    if (!lane_.push(kFriendsList, QByteArray())) return;
    friendsPending_ = true;
    friendsAskedAt_ = ctx_.ticks.tickCount();
}

void Community::connectionClosed() {
    lane_.clear();
    const QList<uint32_t> cookies = requests_.keys();
    for (const uint32_t c : cookies)
        resolve(c, QString(), QStringLiteral("not done: the connection closed"));
    for (const FriendCommand& f : std::as_const(friendCommands_))
        auditResult(f.audit, QStringLiteral("not done: the connection closed"));
    friendCommands_.clear();
    friendsAsked_.clear();
    friendsPending_ = false;
    roster_.clear();
    friends_.clear();
    present_.clear();
    channel_.clear();
    if (mail_) mail_->connectionClosed();
}

void Community::lineSent(const QByteArray& line) {
    for (FriendCommand& f : friendCommands_)
        if (!f.sent && f.line == line) {
            f.sent = true;
            f.at = ctx_.ticks.tickCount();
            break;
        }
    if (mail_) mail_->lineSent(line);
}

uint32_t Community::request(uint8_t id, const std::function<QByteArray(uint32_t)>& build, Request r,
                            QString* refused) {
    const uint32_t cookie = nextCookie_++;
    if (nextCookie_ == 0) nextCookie_ = 1;
    r.startedAt = ctx_.ticks.tickCount();
    requests_.insert(cookie, r);
    if (!lane_.push(id, build(cookie), [this, cookie](bool sent) {
            if (!sent) resolve(cookie, QStringLiteral("Not sent: not in chat."), QStringLiteral("not sent: not in chat"));
        })) {
        requests_.remove(cookie);
        if (refused) *refused = QStringLiteral("The server is being asked a lot just now; try again in a moment.");
        if (r.audit) auditResult(r.audit, QStringLiteral("not sent: too many requests waiting"));
        return 0;
    }
    return cookie;
}

void Community::resolve(uint32_t cookie, const QString& text, const QString& auditText) {
    const auto it = requests_.find(cookie);
    if (it == requests_.end()) return;
    const Request r = *it;
    requests_.erase(it);
    if (r.audit) auditResult(r.audit, auditText);
    if (r.to && !text.isEmpty()) answer(*r.to, text);
}

void Community::tick() {
    const uint32_t t = ctx_.ticks.tickCount();
    QList<uint32_t> late;
    for (auto it = requests_.cbegin(); it != requests_.cend(); ++it)
        if (ticksSince(t, it->startedAt) >= it->timeoutMs) late.append(it.key());
    for (const uint32_t c : late) {
        const Request r = requests_.value(c);
        switch (r.kind) {
        case Kind::Motd:
            // PvPGN sends nothing at all for a clan without one.
            roster_.setMotd(QString());
            resolve(c, QStringLiteral("The clan has no message of the day."), QString());
            break;
        case Kind::Invite:
            roster_.answered(r.target, false);
            resolve(c, QStringLiteral("%1 did not answer the invitation.").arg(r.target),
                    QStringLiteral("no answer"));
            break;
        default:
            resolve(c, QStringLiteral("No answer from the server."), QStringLiteral("no answer from the server"));
            break;
        }
    }
    if (friendsPending_ && ticksSince(t, friendsAskedAt_) >= kAnswerMs) {
        friendsPending_ = false;
        const QList<ReplyTo> asked = std::exchange(friendsAsked_, {});
        for (const ReplyTo& to : asked) answer(to, QStringLiteral("No answer from the server about my friends."));
    }
    for (qsizetype i = friendCommands_.size() - 1; i >= 0; --i) {
        const FriendCommand& f = friendCommands_[i];
        const bool lost = !f.sent && talk_.queue.waitingFrom(QLatin1String(kOwner)) == 0;
        if (lost || (f.sent && ticksSince(t, f.at) >= kAnswerMs)) {
            const QString what = lost ? QStringLiteral("not sent") : QStringLiteral("no answer from the server");
            auditResult(f.audit, what);
            answer(f.to, QStringLiteral("friend %1 %2: %3.")
                             .arg(QLatin1String(f.add ? "add" : "remove"), f.name, what));
            friendCommands_.removeAt(i);
        }
    }
    if (mail_) mail_->tick();
}

// ---- packets ------------------------------------------------------------------

bool Community::packet(uint8_t id, const QByteArray& p) {
    switch (id) {
    case kClanInfo: return clanInfo(p);
    case kClanQuitNotify: {
        const auto status = decodeClanQuitNotify(p);
        if (status && *status == 1) leftClan(QStringLiteral("removed from the clan"));
        return bool(status);
    }
    case kClanMemberList: return memberList(p);
    case kClanMemberStatus: return memberStatus(p);
    case kClanMemberRemoved: {
        const auto name = decodeClanMemberRemoved(p);
        if (!name) return false;
        const QString who = decode(*name);
        if (foldNameCase(who) == foldNameCase(robotAccount())) {
            leftClan(QStringLiteral("removed from the clan"));
        } else if (const auto e = roster_.remove(who)) {
            tell(*e);
        }
        return true;
    }
    case kClanMemberRankChange: {
        const auto w = decodeClanMemberRankChange(p);
        if (!w) return false;
        roster_.setRobotRank(rankOf(w->newRank));
        ctx_.console.writeFadeLine(QStringLiteral("[CLAN] %1 made me %2 (I was %3).")
                                       .arg(decode(w->by), rankName(rankOf(w->newRank)), rankName(rankOf(w->oldRank))),
                                   120, 220, 120);
        return true;
    }
    case kClanMemberInformation: {
        const auto w = decodeClanMemberInformation(p);
        if (!w) return false;
        if (requests_.contains(w->cookie) && w->status == kClanSuccess) roster_.setName(decode(w->clanName));
        resolve(w->cookie, QString(), QString());
        return true;
    }
    case kClanMotd: return motd(p);
    case kClanInvitation:
    case kClanRemoveMember:
    case kClanRankChange: return result(id, p);
    case kClanInvitationReply:
    case kClanCreationInvite: return invitation(id, p);
    case kFriendsList: {
        const auto list = decodeFriendsList(p);
        if (!list) return false;
        QList<FriendInfo> infos;
        for (const FriendWire& w : *list) infos.append(friendInfo(w, ctx_.settings.wireEncoding));
        for (const FriendInfo& f : friends_.setAll(infos)) tellFriend(f);
        friendsPending_ = false;
        const QList<ReplyTo> asked = std::exchange(friendsAsked_, {});
        for (const ReplyTo& to : asked) answer(to, friendsText());
        return true;
    }
    case kFriendsUpdate: {
        const auto w = decodeFriendsUpdate(p);
        if (!w) return false;
        if (const auto f = friends_.update(w->entry, friendInfo(w->fields, ctx_.settings.wireEncoding))) tellFriend(*f);
        return true;
    }
    case kFriendsAdd: {
        const auto w = decodeFriendsAdd(p);
        if (!w) return false;
        const FriendInfo f = friendInfo(*w, ctx_.settings.wireEncoding);
        if (friends_.add(f)) tellFriend(f);
        for (qsizetype i = 0; i < friendCommands_.size(); ++i)
            if (friendCommands_[i].add && foldNameCase(friendCommands_[i].name) == foldNameCase(f.name)) {
                const FriendCommand c = friendCommands_.takeAt(i);
                auditResult(c.audit, QStringLiteral("done"));
                answer(c.to, QStringLiteral("%1 is on my friends list now.").arg(f.name));
                break;
            }
        return true;
    }
    case kFriendsRemove: {
        const auto entry = decodeFriendsRemove(p);
        if (!entry) return false;
        if (const auto name = friends_.remove(*entry)) {
            FriendInfo gone;
            gone.name = *name;
            gone.listed = false;
            tellFriend(gone);
            for (qsizetype i = 0; i < friendCommands_.size(); ++i)
                if (!friendCommands_[i].add && foldNameCase(friendCommands_[i].name) == foldNameCase(*name)) {
                    const FriendCommand c = friendCommands_.takeAt(i);
                    auditResult(c.audit, QStringLiteral("done"));
                    answer(c.to, QStringLiteral("%1 is off my friends list.").arg(*name));
                    break;
                }
        }
        return true;
    }
    case kFriendsPosition: {
        const auto w = decodeFriendsPosition(p);
        if (!w) return false;
        friends_.move(w->from, w->to);
        return true;
    }
    case kReadUserData: return userData(p);
    default: return true; // not ours
    }
}

bool Community::clanInfo(const QByteArray& p) {
    const auto w = decodeClanInfo(p);
    if (!w) return false;
    if (!clanClient(ctx_.connections[0].Client)) return true;
    const bool wasIn = roster_.inClan();
    roster_.joined(w->tag, clanTagText(w->tag), rankOf(w->rank));
    if (!wasIn)
        ctx_.console.writeFadeLine(QStringLiteral("[CLAN] In clan %1 as %2.").arg(clanTagText(w->tag), rankName(rankOf(w->rank))),
                                   120, 220, 120);
    // Chat entered already (an invitation just accepted): read the rest now;
    // else the logon does it.
    if (ctx_.connections[0].LoggedOn) readClanState();
    return true;
}

void Community::leftClan(const QString& why) {
    if (!roster_.inClan()) return;
    const QString tag = roster_.info().tag;
    ClanMemberEvent e{robotAccount(), QStringLiteral("removed"), roster_.robotRank()};
    roster_.clear();
    ctx_.console.writeFadeLine(QStringLiteral("[CLAN] No longer in clan %1 (%2).").arg(tag, why), 255, 200, 100);
    tell(e);
}

namespace {

ClanEntry entryOf(const ClanMemberWire& w, WireEncoding encoding) {
    ClanEntry e;
    e.wire = w.name;
    e.member.name = decodeWireAs(w.name, encoding);
    e.member.rank = ClanRank(w.rank);
    e.member.online = w.status != 0;
    e.member.location = decodeWireAs(w.location, encoding);
    return e;
}

} // namespace

bool Community::memberList(const QByteArray& p) {
    const auto w = decodeClanMemberList(p);
    if (!w) return false;
    if (!roster_.inClan()) return true;
    QList<ClanEntry> list;
    for (const ClanMemberWire& m : w->members) list.append(entryOf(m, ctx_.settings.wireEncoding));
    for (const ClanMemberEvent& e : roster_.setList(list)) tell(e);
    if (const ClanEntry* me = roster_.find(robotAccount())) roster_.setRobotRank(me->member.rank);
    resolve(w->cookie, QString(), QString());
    return true;
}

bool Community::memberStatus(const QByteArray& p) {
    const auto w = decodeClanMemberStatus(p);
    if (!w) return false;
    if (!roster_.inClan()) return true;
    const ClanEntry e = entryOf(*w, ctx_.settings.wireEncoding);
    const bool me = foldNameCase(e.member.name) == foldNameCase(robotAccount());
    if (me) roster_.setRobotRank(e.member.rank);
    for (const ClanMemberEvent& ev : roster_.update(e)) {
        tell(ev);
        if (!me && ev.what == QLatin1String("online")) greet(e.member.name);
    }
    return true;
}

bool Community::motd(const QByteArray& p) {
    const auto w = decodeClanMotd(p);
    if (!w) return false;
    const QString text = oneLineText(decode(w->motd));
    roster_.setMotd(text);
    const auto it = requests_.constFind(w->cookie);
    if (it == requests_.cend()) return true;
    if (it->kind == Kind::SetMotd) {
        // PvPGN neither answers nor checks a new MOTD: read back, say what holds.
        const bool took = text == oneLineText(it->text);
        resolve(w->cookie,
                took ? QStringLiteral("The clan's message of the day is now: %1").arg(text)
                     : QStringLiteral("The server kept the message of the day as: %1").arg(text.isEmpty() ? "(none)" : text),
                took ? QStringLiteral("done") : QStringLiteral("not taken: the server kept ") + text);
    } else {
        resolve(w->cookie,
                text.isEmpty() ? QStringLiteral("The clan has no message of the day.")
                               : QStringLiteral("Message of the day: %1").arg(text),
                QString());
    }
    return true;
}

namespace {

QString codeText(uint8_t code) {
    switch (code) {
    case kClanFailed: return QStringLiteral("failed");
    case kClanTooSoon: return QStringLiteral("too soon (less than a week in the clan)");
    case kClanDeclined:
    case kClanDecline: return QStringLiteral("declined");
    case kClanNotAuthorized: return QStringLiteral("not authorized");
    case kClanNotFound: return QStringLiteral("not allowed, or no such user online");
    case kClanFull: return QStringLiteral("the clan is full");
    case kClanNotMember: return QStringLiteral("not in that clan");
    default: return QStringLiteral("refused (code %1)").arg(code);
    }
}

} // namespace

bool Community::result(uint8_t id, const QByteArray& p) {
    const auto w = decodeClanResult(p);
    if (!w) return false;
    const auto it = requests_.constFind(w->cookie);
    if (it == requests_.cend()) return true;
    const Request r = *it;
    const bool ok = w->result == kClanSuccess;
    const QString how = ok ? QStringLiteral("done") : QStringLiteral("refused: ") + codeText(w->result);
    QString text;
    if (id == kClanInvitation) {
        if (const auto e = roster_.answered(r.target, ok)) tell(*e);
        if (ok) {
            text = QStringLiteral("%1 accepted the invitation and is in the clan.").arg(r.target);
            readClanState(); // their rank, as the server gave it
        } else if (w->result == kClanDeclined || w->result == kClanDecline) {
            text = QStringLiteral("%1 declined the invitation.").arg(r.target);
        } else {
            text = QStringLiteral("Inviting %1 failed: %2.").arg(r.target, codeText(w->result));
        }
    } else if (id == kClanRankChange) {
        if (ok) {
            if (const ClanEntry* had = roster_.find(r.target)) {
                ClanEntry next = *had;
                next.member.rank = r.rank;
                for (const ClanMemberEvent& e : roster_.update(next)) tell(e);
            }
            text = QStringLiteral("%1 is a %2 now.").arg(r.target, rankName(r.rank));
        } else {
            text = QStringLiteral("The server refused to make %1 a %2: %3.").arg(r.target, rankName(r.rank), codeText(w->result));
        }
    } else {
        if (ok) {
            if (const auto e = roster_.remove(r.target)) tell(*e);
            text = QStringLiteral("%1 is out of the clan.").arg(r.target);
        } else {
            text = QStringLiteral("Removing %1 failed: %2.").arg(r.target, codeText(w->result));
        }
    }
    resolve(w->cookie, text, how);
    return true;
}

bool Community::invitation(uint8_t id, const QByteArray& p) {
    const auto w = decodeClanInvitation(p);
    if (!w) return false;
    const QString inviter = decode(w->inviter);
    const store::ParsedName n = store::parseName(inviter);
    const QString key = n.gateway.isEmpty() ? n.account : n.account + '@' + n.gateway;
    const bool accept = !key.isEmpty() && config_.acceptFrom.contains(key);
    const QString clan = QStringLiteral("%1 (%2)").arg(decode(w->clanName), clanTagText(w->tag));
    lane_.push(id, encodeInvitationAnswer(w->cookie, w->tag, w->inviter, accept ? kClanAccept : kClanDecline));
    audit(accept ? QStringLiteral("clan accept") : QStringLiteral("clan decline"), inviter, clan,
          accept ? QStringLiteral("in [Clan] AcceptFrom") : QStringLiteral("not in [Clan] AcceptFrom"),
          QStringLiteral("answered"));
    ctx_.console.writeFadeLine(QStringLiteral("[CLAN] %1 invited me to %2%3: %4.")
                                   .arg(inviter, QLatin1String(id == kClanCreationInvite ? "found " : ""), clan,
                                        QLatin1String(accept ? "accepted" : "declined (not in [Clan] AcceptFrom)")),
                               accept ? 120 : 220, 220, 120);
    return true;
}

bool Community::userData(const QByteArray& p) {
    const auto w = decodeReadUserData(p);
    if (!w) return false;
    const auto it = requests_.constFind(w->requestId);
    if (it == requests_.cend() || it->kind != Kind::Profile) return true;
    const QString asked = it->target;
    if (w->accounts != 1 || w->values.size() != profileKeys().size()) {
        resolve(w->requestId, QStringLiteral("The server would not tell %1's profile.").arg(asked), QString());
        return true;
    }
    QList<QString> values;
    for (const QByteArray& v : w->values) values.append(decode(v));
    const ProfileFields fields = profileFields(values);
    resolve(w->requestId,
            noSuchAccount(fields, asked) ? QStringLiteral("There is no account %1.").arg(asked)
                                         : profileAnswer(asked, fields, kAnswerBytes),
            QString());
    return true;
}

// ---- chat -----------------------------------------------------------------------

void Community::chatEvent(const ChatEvent& event) {
    if (event.index != 0) return;
    const ChatName& name = event.name;
    const QString key = MailDesk::keyOf(name);
    const bool robot = !name.account.isEmpty() && foldNameCase(decode(name.accountWire)) == foldNameCase(robotAccount());
    switch (event.kind()) {
    case ChatEventKind::Channel:
        channel_ = event.text;
        present_.clear();
        break;
    case ChatEventKind::ShowUser:
    case ChatEventKind::Join:
        if (robot || name.account.isEmpty()) break;
        if (!present_.contains(key) && present_.size() >= 10000) break;
        present_.insert(key, name);
        if (mail_) mail_->arrived(name);
        break;
    case ChatEventKind::Leave:
        present_.remove(key);
        break;
    case ChatEventKind::Whisper:
        if (!robot && mail_) mail_->arrived(name);
        break;
    case ChatEventKind::Info:
    case ChatEventKind::Error:
        // The server answers "/f" lines in order: the oldest one sent.
        for (qsizetype i = 0; i < friendCommands_.size(); ++i)
            if (friendCommands_[i].sent) {
                const FriendCommand c = friendCommands_.takeAt(i);
                auditResult(c.audit, QStringLiteral("server: ") + oneLineText(event.text));
                answer(c.to, QStringLiteral("friend %1 %2: %3")
                                 .arg(QLatin1String(c.add ? "add" : "remove"), c.name, event.text));
                break;
            }
        break;
    default:
        break;
    }
}

void Community::greet(const QString& name) {
    if (config_.greet.isEmpty() || !ctx_.connections[0].LoggedOn || channel_.isEmpty()) return;
    const uint32_t t = ctx_.ticks.tickCount();
    if (greeted_ && ticksSince(t, lastGreet_) < kGreetGapMs) return;
    greeted_ = true;
    lastGreet_ = t;
    QString line = config_.greet;
    line.replace(QStringLiteral("%user"), name);
    line = speakable(line);
    if (!line.isEmpty()) talk_.queue.AddQueue(line);
}

// ---- telling ------------------------------------------------------------------------

void Community::tell(const ClanMemberEvent& e) {
    if (hooks_.clanMember) hooks_.clanMember(e);
}

void Community::tellFriend(const FriendInfo& f) {
    if (hooks_.friendChanged) hooks_.friendChanged(f);
}

Community::ReplyTo Community::replyTo(const Caller& caller) const {
    ReplyTo to;
    to.via = caller.via;
    to.name = caller.name;
    to.wire = caller.wire.isEmpty() ? encode(caller.name) : caller.wire;
    to.actor = caller.via == Caller::Via::Operator ? QStringLiteral("operator") : caller.name;
    return to;
}

void Community::answer(const ReplyTo& to, const QString& text) {
    const QString line = speakable(text);
    if (line.isEmpty()) return;
    switch (to.via) {
    case Caller::Via::Operator:
        ctx_.console.writeFadeLine(QStringLiteral("[KEEPER] ") + line, 120, 220, 120);
        break;
    case Caller::Via::Whisper:
        talk_.queue.AddQueueWire("/w " + to.wire + ' ' + encode(line));
        break;
    case Caller::Via::Talk:
        talk_.queue.AddQueue(line);
        break;
    }
}

qint64 Community::audit(const QString& action, const QString& actor, const QString& target, const QString& reason,
                        const QString& result) {
    if (!store_) return 0;
    store::AuditRecord r;
    r.at = now();
    r.robot = robotAccount();
    r.actor = actor;
    r.action = action;
    r.target = target;
    r.reason = reason;
    r.result = result;
    r.channel = channel_;
    // Empty, never null: the store keeps "" and NULL apart.
    for (QString* field : {&r.robot, &r.actor, &r.action, &r.target, &r.reason, &r.result, &r.channel})
        if (field->isNull()) *field = QLatin1String("");
    if (const store::StoreResult res = store_->appendAudit(r); !res) {
        ctx_.console.writeFadeLine(QStringLiteral("[KEEPER] Could not add to the audit trail: ") + res.error, 255, 100, 100);
        return 0;
    }
    return r.id;
}

void Community::auditResult(qint64 id, const QString& result) {
    if (!store_ || id <= 0 || result.isEmpty()) return;
    if (const store::StoreResult res = store_->setAuditResult(id, result); !res)
        ctx_.console.writeFadeLine(QStringLiteral("[KEEPER] Could not record a result: ") + res.error, 255, 100, 100);
}

} // namespace talvoro::community
