#include "keeper.h"
#include "userflags.h"

#include "conversation.h"
#include "names.h"
#include "robotcontext.h"
#include "serverquota.h"
#include "userscommand.h"
#include "wiretext.h"

#include <algorithm>

namespace talvoro::keeper {

namespace {

constexpr int kTickMs = 1000;
constexpr uint32_t kSeenFlushMs = 30000;
constexpr int kSeenDirtyMax = 512;
constexpr uint32_t kGreetGapMs = 5000;
constexpr int kReasonLength = 60;
constexpr int kRosterMax = 10000;

enum SeenWhat { SeenJoin, SeenLeave, SeenLine };

} // namespace

bool NameSearch::isMask(const QString& text) { return store::isMask(text); }

QString NameSearch::key(const QString& nameOrMask) {
    return store::isMask(nameOrMask) ? store::normalizeMask(nameOrMask) : store::normalizeName(nameOrMask);
}

bool NameSearch::matches(const QString& key, const QString& name) {
    return store::isMask(key) ? store::maskMatches(key, name) : key == name;
}

bool NameSearch::expired(const store::UserEntry& entry, const QDateTime& nowUtc) {
    return store::isExpired(entry, nowUtc);
}

QString serverName(const QString& raw) {
    QString name = raw.trimmed();
    const qsizetype hash = name.indexOf('#');
    if (hash > 0)
        name.truncate(hash);
    const qsizetype star = name.indexOf('*');
    if (star >= 0)
        name = name.mid(star + 1);
    return name;
}

QString Keeper::memberKey(const QString& account, const QString& gateway) {
    return gateway.isEmpty() ? account : account + '@' + gateway;
}

QString forgivingName(const QString& typed, const std::function<bool(const QString&)>& present) {
    if (present(typed))
        return typed;
    qsizetype end = typed.size();
    while (end > 0 && (typed[end - 1] == QLatin1Char('.') || typed[end - 1] == QLatin1Char(',')))
        --end;
    return end > 0 ? typed.left(end) : typed;
}

namespace {

QString oneLine(QString text, int longest) {
    text.replace('\r', ' ').replace('\n', ' ');
    text = text.simplified();
    if (text.size() > longest)
        text = text.left(longest);
    return text;
}

} // namespace

Powers Powers::fromFlags(uint32_t flags) {
    Powers p;
    p.ban = userflags::canBan(flags);
    p.kick = userflags::isOp(flags);
    return p;
}

Keeper::Keeper(RobotContext& context, talk::Conversation& talk, store::KeeperStore& store,
               NowFn nowUtc)
    : ctx_(context), talk_(talk), store_(store), nowUtc_(std::move(nowUtc)), users_(store),
      timer_(context.timers.createTimer()) {
    timer_->setCallback([this] { tick(); });
    timer_->setInterval(kTickMs);
    timer_->start();
    store_.changed = [this] { reloadLists(); };
    lastSeenFlush_ = lastIdleLine_ = lastIdleCheck_ = ticks();
    reload();
}

Keeper::~Keeper() {
    store_.changed = nullptr;
    flushSeen();
}

QDateTime Keeper::now() const {
    return nowUtc_ ? nowUtc_() : QDateTime::currentDateTimeUtc();
}

uint32_t Keeper::ticks() const { return ctx_.ticks.tickCount(); }

void Keeper::reload() {
    config_ = KeeperConfig::read(ctx_.store);
    table_.override(config_.ranks);
    users_.setMaster(ctx_.settings.master);
    reloadLists();
}

void Keeper::reloadLists() {
    if (const store::StoreResult r = users_.reload(); !r)
        storeTrouble(QStringLiteral("read the user list"), r.error);
    QString error;
    if (auto list = store_.phrases(&error))
        phrases_ = *list;
    else
        storeTrouble(QStringLiteral("read the phrase bans"), error);
}

void Keeper::storeTrouble(const QString& what, const QString& error) {
    // Once per kind of trouble, not once per event.
    const QString line = QStringLiteral("[KEEPER] Could not %1 in %2: %3")
                             .arg(what, store_.describe(), error);
    if (line == lastTrouble_)
        return;
    lastTrouble_ = line;
    ctx_.console.writeFadeLine(line, 255, 100, 100);
}

// ---- rules ----------------------------------------------------------------

store::Standing Keeper::standing(const QString& typed) const {
    return users_.standing(typed, store::normalizeName(channel_), now());
}

store::Standing Keeper::standing(const ChatName& name) const {
    return users_.standingOf(name.account, name.gateway, store::normalizeName(channel_), now());
}

ChatName Keeper::robotName() const {
    const ConnectionRecord& me = ctx_.connections[0];
    return parseServerName(me.UniqueName, me.Client, ctx_.settings.wireEncoding);
}

bool Keeper::isRobot(const ChatName& name) const {
    const ChatName me = robotName();
    return !me.account.isEmpty() && name.sameAccount(me) && name.instance == me.instance;
}

ChatName Keeper::typedName(const QString& text) const {
    const store::ParsedName p = store::parseName(text);
    const QByteArray client = ctx_.connections[0].Client;
    const WireEncoding out = outgoingEncoding(ctx_.settings.wireEncoding, client);
    ChatName n;
    n.shown = text.trimmed();
    n.wire = encodeWire(n.shown, out);
    n.account = p.account;
    n.gateway = p.gateway;
    const store::ParsedName kept = store::splitName(text);
    n.gatewayWire = encodeWire(kept.gateway, out);
    n.accountWire = encodeWire(kept.account, out);
    return n;
}

const Keeper::Member* Keeper::member(const QString& typed) const {
    const store::ParsedName p = store::parseName(typed);
    const auto it = roster_.constFind(memberKey(p.account, p.gateway));
    return it == roster_.cend() ? nullptr : &*it;
}

QString Keeper::argName(const QString& typed) const {
    return forgivingName(typed, [this](const QString& name) { return member(name) != nullptr; });
}

QString Keeper::actorOf(const Caller& c) const {
    return c.via == Via::Operator ? QStringLiteral("operator") : c.name.shown;
}

bool Keeper::safeFromProtection(const ChatName& name, const store::Standing& s) const {
    return isRobot(name) || s.safe || s.master || s.rank >= config_.protectRank;
}

std::optional<store::UserEntry> Keeper::exactEntry(const QString& key, const QString& channel) const {
    for (const store::UserEntry& e : users_.entries())
        if (e.name == key && e.channel == channel)
            return e;
    return std::nullopt;
}

int Keeper::rankCovered(const QString& key, bool mask) const {
    if (!mask)
        return standing(key).rank;
    // A mask covers every listed name and present user it matches.
    int highest = 0;
    const QDateTime at = now();
    for (const store::UserEntry& e : users_.entries()) {
        if (store::isMask(e.name) || store::isExpired(e, at))
            continue;
        if (store::maskMatches(key, e.name))
            highest = std::max(highest, standing(e.name).rank);
    }
    for (auto it = roster_.cbegin(); it != roster_.cend(); ++it)
        if (store::maskMatches(key, it->name.account))
            highest = std::max(highest, standing(it->name).rank);
    const QString master = store::normalizeName(ctx_.settings.master);
    if (!master.isEmpty() && store::maskMatches(key, master))
        highest = std::max(highest, store::UserList::kMasterRank);
    return highest;
}

bool Keeper::mayActOn(const Caller& c, const QString& key, bool mask, QString* why) const {
    const QString me = robotName().account;
    if (!me.isEmpty() && (mask ? store::maskMatches(key, me) : key == me)) {
        *why = QStringLiteral("That would include me.");
        return false;
    }
    const int theirs = rankCovered(key, mask);
    if (theirs >= c.rank) {
        *why = mask ? QStringLiteral("That mask covers someone of rank %1; yours is %2.")
                          .arg(theirs)
                          .arg(c.rank)
                    : QStringLiteral("%1 has rank %2; yours is %3.").arg(key).arg(theirs).arg(c.rank);
        return false;
    }
    return true;
}

// ---- chat events ------------------------------------------------------------

void Keeper::chatEvent(const ChatEvent& event) {
    if (event.index != 0)
        return;
    const ChatName& name = event.name;
    const uint32_t flags = event.flags;
    switch (event.kind()) {
    case ChatEventKind::Channel:
        // A new channel: nothing of the old one holds here.
        for (qsizetype i = pending_.size() - 1; i >= 0; --i) {
            if (!pending_[i].sent)
                talk_.queue.withdrawModeration(pending_[i].line);
            resolve(i, false, pending_[i].sent ? QStringLiteral("no answer before the robot left the channel")
                                               : QStringLiteral("not sent: the robot left the channel"));
        }
        channel_ = event.text;
        roster_.clear();
        serverBans_.clear();
        flood_.clear();
        robotFlags_ = 0;
        powers_ = {};
        break;
    case ChatEventKind::ShowUser:
    case ChatEventKind::UserFlags:
        if (isRobot(name)) {
            setRobotFlags(flags);
        } else if (!name.account.isEmpty()) {
            const QString key = memberKey(name.account, name.gateway);
            const bool known = roster_.contains(key);
            if (!known && roster_.size() >= kRosterMax)
                break;
            Member& m = roster_[key];
            m.name = name;
            m.flags = flags;
            if (!known) {
                m.lastActive = ticks();
                // Already here when the robot came: the ban list still holds.
                if (event.kind() == ChatEventKind::ShowUser && powers_.kick) {
                    const store::Standing s = standing(name);
                    if (s.banned && !safeFromProtection(name, s))
                        enforce(name, Want::Ban, s.reason, QStringLiteral("banlist"), std::nullopt, true);
                }
            }
        }
        break;
    case ChatEventKind::Join: {
        if (isRobot(name) || name.account.isEmpty())
            break;
        const QString key = memberKey(name.account, name.gateway);
        if (roster_.size() < kRosterMax || roster_.contains(key))
            roster_[key] = {name, flags, ticks()};
        noteSeen(name, SeenJoin, {});
        judgeJoin(name, flags);
        break;
    }
    case ChatEventKind::Leave:
        roster_.remove(memberKey(name.account, name.gateway));
        noteSeen(name, SeenLeave, {});
        targetLeft(name.account);
        break;
    case ChatEventKind::Talk:
    case ChatEventKind::Emote:
        if (auto it = roster_.find(memberKey(name.account, name.gateway)); it != roster_.end())
            it->lastActive = ticks();
        noteSeen(name, SeenLine, event.text);
        judgeLine(name, event.text, event.textWire.size());
        break;
    case ChatEventKind::Info:
        serverInfo(event.text);
        break;
    case ChatEventKind::Error:
        serverError(event.text);
        break;
    default:
        break;
    }
}

void Keeper::setRobotFlags(uint32_t flags) {
    const Powers before = powers_;
    robotFlags_ = flags;
    powers_ = Powers::fromFlags(flags);
    if (powers_ == before)
        return;
    ctx_.console.writeFadeLine(
        QStringLiteral("[KEEPER] In %1 the robot may now %2.")
            .arg(channel_, powers_.ban    ? QStringLiteral("kick and ban")
                           : powers_.kick ? QStringLiteral("kick, not ban")
                                          : QStringLiteral("neither kick nor ban")),
        120, 220, 120);
    // Ops gained (or the channel made anew, which gives tempOP to the first
    // one in): the server's own ban list may be gone, ours is not.
    if (powers_.ban && !before.ban)
        reapplyBans();
    if (powers_.kick && !before.kick)
        judgePresent();
}

void Keeper::reapplyBans() {
    const QDateTime at = now();
    const QString chan = store::normalizeName(channel_);
    for (const store::UserEntry& e : users_.entries()) {
        if (!e.flags.contains('B') || store::isMask(e.name) || store::isExpired(e, at) ||
            !store::coversChannel(e, chan) || serverBans_.contains(e.name))
            continue;
        const ChatName target = typedName(e.name);
        const store::Standing s = standing(target);
        if (!s.banned || safeFromProtection(target, s))
            continue;
        enforce(target, Want::Ban, e.reason, QStringLiteral("banlist"), std::nullopt, roster_.contains(e.name));
    }
}

void Keeper::judgePresent() {
    // Masks and names on the list that are here now.
    const QList<Member> members = roster_.values();
    for (const Member& m : members) {
        const store::Standing s = standing(m.name);
        if (!s.banned || safeFromProtection(m.name, s))
            continue;
        if (powers_.ban && serverBans_.contains(m.name.account))
            continue;
        enforce(m.name, Want::Ban, s.reason, QStringLiteral("banlist"), std::nullopt, true);
    }
}

void Keeper::judgeJoin(const ChatName& name, uint32_t flags) {
    const store::Standing s = standing(name);
    if (userflags::canBan(flags))
        return; // the server protects its operators; a try only costs quota
    if (!safeFromProtection(name, s)) {
        if (s.banned) {
            enforce(name, Want::Ban, s.reason, QStringLiteral("banlist"), std::nullopt, true);
            return;
        }
        if (protect_) {
            enforce(name, Want::Ban, QStringLiteral("Protected channel."),
                    QStringLiteral("protect"), std::nullopt, true);
            return;
        }
    }
    if (config_.greet && !config_.greetText.isEmpty()) {
        const uint32_t t = ticks();
        if (greeted_ && ticksSince(t, lastGreet_) < kGreetGapMs)
            return; // a crowd arriving is not greeted one by one
        greeted_ = true;
        lastGreet_ = t;
        QString line = config_.greetText;
        line.replace(QStringLiteral("%user"), name.shown);
        talk_.queue.AddQueue(line);
    }
}

void Keeper::judgeLine(const ChatName& name, const QString& line, qsizetype bytes) {
    if (isRobot(name))
        return;
    const store::Standing s = standing(name);
    if (safeFromProtection(name, s))
        return;
    const QString chan = store::normalizeName(channel_);
    for (const store::PhraseBan& p : phrases_) {
        if (!p.channel.isEmpty() && p.channel != chan)
            continue;
        if (!p.phrase.isEmpty() && line.contains(p.phrase, Qt::CaseInsensitive)) {
            enforce(name, Want::Ban, QStringLiteral("Banned phrase."), QStringLiteral("phrase"),
                    std::nullopt, true);
            return;
        }
    }
    if (!config_.floodOn)
        return;
    switch (flood_.line(memberKey(name.account, name.gateway), int(bytes), ticks(), config_.flood)) {
    case FloodGuard::Verdict::None:
        break;
    case FloodGuard::Verdict::Warn:
        talk_.queue.AddQueueWire("/w " + name.commandTarget() +
                                 " Please slow down, or you will be kicked.",
                             talk::OutgoingQueue::Priority::Moderation);
        break;
    case FloodGuard::Verdict::Kick:
        enforce(name, Want::Kick, QStringLiteral("Flooding."), QStringLiteral("flood"), std::nullopt,
                true);
        break;
    case FloodGuard::Verdict::Ban:
        enforce(name, Want::Ban, QStringLiteral("Flooding again."), QStringLiteral("flood"),
                std::nullopt, true);
        break;
    }
}

// ---- enforcement and the server's answers ---------------------------------------

void Keeper::enforce(const ChatName& target, Want want, const QString& reason, const QString& actor,
                     const std::optional<Caller>& caller, bool present) {
    const QString& name = target.shown;
    const QString key = target.account;
    const QString why = oneLine(reason, kReasonLength);
    store::AuditRecord record;
    record.at = now();
    record.robot = robotName().shown;
    record.actor = actor;
    record.target = key;
    record.reason = why;
    record.channel = channel_;

    QByteArray line;
    QString action;
    QString shownTarget = name;
    if (want == Want::Ban && powers_.ban) {
        action = QStringLiteral("ban");
        line = "/ban " + target.commandTarget();
        shownTarget = decodeWireAs(target.commandTarget(), ctx_.settings.wireEncoding);
    } else if (present && powers_.kick) {
        action = QStringLiteral("kick");
        line = "/kick " + target.wire;
    } else {
        // Neither: say so and keep the record.
        record.action = want == Want::Ban ? QStringLiteral("ban") : QStringLiteral("kick");
        record.result = !present && !powers_.ban && powers_.kick
                            ? QStringLiteral("not done: not here, and the robot may only kick")
                            : QStringLiteral("not done: the robot has no ops here");
        audit(record);
        if (caller)
            answer(*caller, QStringLiteral("%1 %2: %3").arg(record.action, name, record.result));
        return;
    }
    // The robot's own reasons go only where they cost no extra quota count:
    // in a raid every count is a line fewer per window.
    const talk::QuotaRules rules = talk::QuotaRules::fromSettings(ctx_.store);
    const QByteArray withReason = why.isEmpty() ? line : line + ' ' + talk_.queue.wire(why);
    if (caller || rules.countOf(withReason.size()) == rules.countOf(line.size()))
        line = withReason;
    for (const Pending& p : pending_)
        if (p.line == line)
            return; // already on its way, or waiting for its answer
    record.action = action;
    audit(record);
    Pending p;
    p.line = line;
    p.action = action;
    p.target = key;
    p.serverName = shownTarget.toLower();
    p.auditId = record.id;
    p.caller = caller;
    pending_.append(p);
    noteAction(record);
    talk_.queue.AddQueueWire(line, talk::OutgoingQueue::Priority::Moderation);
}

void Keeper::sendUnban(const QString& name, const QString& actor, const std::optional<Caller>& caller) {
    store::AuditRecord record;
    record.at = now();
    record.robot = robotName().shown;
    record.actor = actor;
    record.action = QStringLiteral("unban");
    record.target = store::normalizeName(name);
    record.channel = channel_;
    if (!powers_.ban) {
        record.result = QStringLiteral("not done: the robot is no operator here");
        audit(record);
        if (caller)
            answer(*caller, QStringLiteral("Removed from my list; the server's ban stays: I am no "
                                           "operator here."));
        return;
    }
    audit(record);
    Pending p;
    p.line = "/unban " + talk_.queue.wire(serverName(name));
    p.action = record.action;
    p.target = record.target;
    p.serverName = serverName(name).toLower();
    p.auditId = record.id;
    p.caller = caller;
    pending_.append(p);
    noteAction(record);
    serverBans_.remove(record.target);
    talk_.queue.AddQueueWire(p.line, talk::OutgoingQueue::Priority::Moderation);
}

void Keeper::noteAction(const store::AuditRecord& record) {
    ++changes_;
    if (capture_)
        capture_->actions.append({record.id, record.action, record.target});
}

void Keeper::lineSent(const QByteArray& line) {
    for (Pending& p : pending_)
        if (!p.sent && p.line == line) {
            p.sent = true;
            p.sentAt = ticks();
            return;
        }
}

void Keeper::resolve(qsizetype index, bool ok, const QString& result) {
    const Pending p = pending_.takeAt(index);
    if (p.auditId > 0) {
        if (const store::StoreResult r = store_.setAuditResult(p.auditId, result); !r)
            storeTrouble(QStringLiteral("record a result"), r.error);
    }
    if (ok && p.action == QLatin1String("ban"))
        serverBans_.insert(p.target);
    if (p.caller && !ok)
        answer(*p.caller, QStringLiteral("%1 %2 failed: %3").arg(p.action, p.serverName, result));
    if (onActionResult)
        onActionResult({p.auditId, p.action, p.target, ok, result});
}

void Keeper::serverInfo(const QString& text) {
    // An info naming the target answers the oldest command sent about it.
    const QString lower = text.toLower();
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        if (!p.sent)
            continue;
        const qsizetype at = lower.indexOf(p.serverName);
        if (at < 0)
            continue;
        const qsizetype end = at + p.serverName.size();
        const bool word = (at == 0 || !lower[at - 1].isLetterOrNumber()) &&
                          (end >= lower.size() || !lower[end].isLetterOrNumber());
        if (!word)
            continue;
        resolve(i, true, QStringLiteral("done: ") + text);
        return;
    }
}

void Keeper::serverError(const QString& text) {
    // The server answers in order: an error is about the oldest command sent.
    for (qsizetype i = 0; i < pending_.size(); ++i)
        if (pending_[i].sent) {
            resolve(i, false, QStringLiteral("refused: ") + text);
            return;
        }
}

void Keeper::targetLeft(const QString& key) {
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        const Pending& p = pending_[i];
        if (p.target == key && p.sent && p.action != QLatin1String("unban")) {
            resolve(i, true, QStringLiteral("done: left the channel"));
            return;
        }
    }
    withdrawQueued(key, QStringLiteral("not sent: left before the kick"));
}

void Keeper::withdrawQueued(const QString& key, const QString& why) {
    // A kick for someone gone is only quota spent; a ban still holds off a return.
    for (qsizetype i = pending_.size() - 1; i >= 0; --i) {
        const Pending& p = pending_[i];
        if (p.target == key && !p.sent && p.action == QLatin1String("kick") &&
            talk_.queue.withdrawModeration(p.line) > 0)
            resolve(i, true, why);
    }
}

void Keeper::connectionClosed() {
    for (qsizetype i = pending_.size() - 1; i >= 0; --i)
        resolve(i, false, QStringLiteral("not done: the connection closed"));
    roster_.clear();
    robotFlags_ = 0;
    powers_ = {};
    flushSeen();
}

void Keeper::tick() {
    const uint32_t t = ticks();
    const uint32_t timeout = uint32_t(config_.answerTimeoutSeconds) * 1000u;
    for (qsizetype i = pending_.size() - 1; i >= 0; --i)
        if (pending_[i].sent && ticksSince(t, pending_[i].sentAt) >= timeout)
            resolve(i, false, QStringLiteral("no answer from the server"));
    if (ticksSince(t, lastSeenFlush_) >= kSeenFlushMs)
        flushSeen();
    if (!ctx_.connections[0].LoggedOn || channel_.isEmpty())
        return;
    if (config_.idle && !config_.idleText.isEmpty() &&
        ticksSince(t, lastIdleLine_) >= uint32_t(config_.idleMinutes) * 60000u) {
        lastIdleLine_ = t;
        talk_.queue.AddQueue(config_.idleText);
    }
    if (ticksSince(t, lastIdleCheck_) >= 10000) {
        lastIdleCheck_ = t;
        if (config_.idleKickMinutes > 0 && powers_.kick) {
            const uint32_t limit = uint32_t(config_.idleKickMinutes) * 60000u;
            for (auto it = roster_.begin(); it != roster_.end(); ++it) {
                if (ticksSince(t, it->lastActive) < limit)
                    continue;
                if (safeFromProtection(it->name, standing(it->name)) ||
                    userflags::canBan(it->flags))
                    continue;
                it->lastActive = t; // once per idle spell
                enforce(it->name, Want::Kick, QStringLiteral("Idle."), QStringLiteral("idle"),
                        std::nullopt, true);
            }
        }
        // Timed bans run out on the server too (not the bans protection or
        // flooding earned, which no entry stands behind).
        if (powers_.ban) {
            const QDateTime at = now();
            const QList<QString> banned = serverBans_.values();
            for (const QString& name : banned) {
                bool expired = false;
                for (const store::UserEntry& e : users_.entries())
                    if (e.flags.contains('B') && store::isExpired(e, at) &&
                        (e.name == name || (store::isMask(e.name) && store::maskMatches(e.name, name))))
                        expired = true;
                if (expired && !standing(name).banned)
                    sendUnban(name, QStringLiteral("expiry"), std::nullopt);
            }
        }
    }
}

// ---- memory -------------------------------------------------------------------

void Keeper::audit(store::AuditRecord& record) {
    // Empty, never null: the store keeps "" and NULL apart.
    for (QString* field : {&record.robot, &record.actor, &record.action, &record.target, &record.reason,
                           &record.result, &record.channel, &record.before, &record.after})
        if (field->isNull())
            *field = QLatin1String("");
    if (const store::StoreResult r = store_.appendAudit(record); !r) {
        record.id = 0;
        storeTrouble(QStringLiteral("add to the audit trail"), r.error);
    }
}

void Keeper::noteSeen(const ChatName& name, int what, const QString& line) {
    const QString& key = name.account;
    if (key.isEmpty())
        return;
    if (!seenDirty_.contains(key) && seenDirty_.size() >= kSeenDirtyMax)
        flushSeen();
    store::SeenRecord& r = seenDirty_[key];
    r.name = key;
    r.channel = channel_;
    r.robot = robotName().shown;
    const QDateTime at = now();
    switch (what) {
    case SeenJoin: r.lastJoin = at; break;
    case SeenLeave: r.lastLeave = at; break;
    default:
        r.lastLineAt = at;
        r.lastLine = oneLine(line, config_.seenLineLength);
        break;
    }
}

void Keeper::flushSeen() {
    lastSeenFlush_ = ticks();
    if (seenDirty_.isEmpty())
        return;
    for (const store::SeenRecord& r : std::as_const(seenDirty_))
        if (const store::StoreResult res = store_.noteSeen(r); !res) {
            storeTrouble(QStringLiteral("note who was seen"), res.error);
            break;
        }
    seenDirty_.clear();
    if (const store::StoreResult res = store_.trimSeen(config_.seenLimit); !res)
        storeTrouble(QStringLiteral("trim the seen records"), res.error);
}

store::StoreResult Keeper::put(const Caller& c, const QString& action, const store::UserEntry& entry,
                               std::optional<store::UserEntry>* before) {
    const store::StoreResult r = store_.putUser(entry, before);
    users_.reload();
    if (r)
        auditChange(c, action, entry.name, entryText(*before), entryText(entry));
    return r;
}

store::StoreResult Keeper::remove(const Caller& c, const QString& action, const QString& key,
                                  const QString& channel, std::optional<store::UserEntry>* before) {
    const store::StoreResult r = store_.removeUser(key, channel, before);
    users_.reload();
    if (r && *before)
        auditChange(c, action, key, entryText(*before), {});
    return r;
}

QString Keeper::entryText(const std::optional<store::UserEntry>& entry) {
    if (!entry)
        return {};
    // The --users line without who and when: the audit record says those.
    store::UserEntry e = *entry;
    e.changedBy.clear();
    e.changedAt = QDateTime();
    return store::formatUserLine(e);
}

void Keeper::auditChange(const Caller& c, const QString& action, const QString& target, const QString& before,
                         const QString& after) {
    ++changes_;
    store::AuditRecord record;
    record.at = now();
    record.robot = robotName().shown;
    record.actor = actorOf(c);
    record.action = action;
    record.target = target;
    record.channel = channel_;
    record.before = before;
    record.after = after;
    record.result = QStringLiteral("done");
    audit(record);
}

void Keeper::setSetting(const Caller& c, const QString& key, const QString& value) {
    const QString section = QStringLiteral("Keeper");
    const QString before = ctx_.store.readSetting(section, key);
    ctx_.store.writeSetting(section, key, value);
    auditChange(c, QStringLiteral("set"), QStringLiteral("[%1] %2").arg(section, key), before, value);
}

} // namespace talvoro::keeper
