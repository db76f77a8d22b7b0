#include "keeper.h"

#include "conversation.h"
#include "names.h"
#include "robotcontext.h"
#include "serverquota.h"
#include "wiretext.h"

#include <algorithm>

namespace talvoro::keeper {

namespace {

enum EventId : uint32_t {
    EID_SHOWUSER = 0x01,
    EID_JOIN = 0x02,
    EID_LEAVE = 0x03,
    EID_TALK = 0x05,
    EID_CHANNEL = 0x07,
    EID_USERFLAGS = 0x09,
    EID_INFO = 0x12,
    EID_ERROR = 0x13,
    EID_EMOTE = 0x17,
};

constexpr uint32_t kFlagAdmin = 0x01;
constexpr uint32_t kFlagTempOp = 0x02;
constexpr uint32_t kFlagOperator = 0x08;
constexpr int kTickMs = 1000;
constexpr uint32_t kSeenFlushMs = 30000;
constexpr int kSeenDirtyMax = 512;
constexpr uint32_t kGreetGapMs = 5000;
constexpr int kReasonLength = 60;
constexpr int kRosterMax = 10000;

enum SeenWhat { SeenJoin, SeenLeave, SeenLine };

} // namespace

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
    p.ban = (flags & (kFlagAdmin | kFlagOperator)) != 0;
    p.kick = p.ban || (flags & kFlagTempOp) != 0;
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

store::Standing Keeper::standing(const QString& raw) const {
    return users_.standing(raw, store::normalizeName(channel_), now());
}

bool Keeper::isRobot(const QString& raw) const {
    const QString me = decodeWire(ctx_.connections[0].UniqueName);
    return !me.isEmpty() && raw.compare(me, Qt::CaseInsensitive) == 0;
}

bool Keeper::safeFromProtection(const QString& raw, const store::Standing& s) const {
    return isRobot(raw) || s.safe || s.master || s.rank >= config_.protectRank;
}

std::optional<store::UserEntry> Keeper::exactEntry(const QString& key) const {
    for (const store::UserEntry& e : users_.entries())
        if (e.name == key && e.channel.isEmpty())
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
        if (store::maskMatches(key, it.key()))
            highest = std::max(highest, standing(decodeWire(it->raw)).rank);
    const QString master = store::normalizeName(ctx_.settings.master);
    if (!master.isEmpty() && store::maskMatches(key, master))
        highest = std::max(highest, store::UserList::kMasterRank);
    return highest;
}

bool Keeper::mayActOn(const Caller& c, const QString& key, bool mask, QString* why) const {
    const QString me = store::normalizeName(decodeWire(ctx_.connections[0].UniqueName));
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

void Keeper::chatEvent(uint32_t id, uint32_t flags, const QByteArray& user, const QByteArray& text,
                       uint16_t index) {
    if (index != 0)
        return;
    const QString name = decodeWire(user);
    switch (id) {
    case EID_CHANNEL:
        // A new channel: nothing of the old one holds here.
        for (qsizetype i = pending_.size() - 1; i >= 0; --i) {
            if (!pending_[i].sent)
                talk_.queue.withdrawModeration(pending_[i].line);
            resolve(i, false, pending_[i].sent ? QStringLiteral("no answer before the robot left the channel")
                                               : QStringLiteral("not sent: the robot left the channel"));
        }
        channel_ = decodeWire(text);
        roster_.clear();
        serverBans_.clear();
        flood_.clear();
        robotFlags_ = 0;
        powers_ = {};
        break;
    case EID_SHOWUSER:
    case EID_USERFLAGS:
        if (isRobot(name)) {
            setRobotFlags(flags);
        } else if (!name.isEmpty()) {
            const QString key = store::normalizeName(name);
            const bool known = roster_.contains(key);
            if (!known && roster_.size() >= kRosterMax)
                break;
            Member& m = roster_[key];
            m.raw = user;
            m.flags = flags;
            if (!known) {
                m.lastActive = ticks();
                // Already here when the robot came: the ban list still holds.
                if (id == EID_SHOWUSER && powers_.kick) {
                    const store::Standing s = standing(name);
                    if (s.banned && !safeFromProtection(name, s))
                        enforce(user, Want::Ban, s.reason, QStringLiteral("banlist"), std::nullopt, true);
                }
            }
        }
        break;
    case EID_JOIN:
        if (isRobot(name) || name.isEmpty())
            break;
        if (roster_.size() < kRosterMax || roster_.contains(store::normalizeName(name)))
            roster_[store::normalizeName(name)] = {user, flags, ticks()};
        noteSeen(user, SeenJoin, {});
        judgeJoin(user, flags);
        break;
    case EID_LEAVE: {
        const QString key = store::normalizeName(name);
        roster_.remove(key);
        noteSeen(user, SeenLeave, {});
        targetLeft(key);
        break;
    }
    case EID_TALK:
    case EID_EMOTE: {
        const QString key = store::normalizeName(name);
        if (auto it = roster_.find(key); it != roster_.end())
            it->lastActive = ticks();
        noteSeen(user, SeenLine, decodeWire(text));
        judgeLine(user, text);
        break;
    }
    case EID_INFO:
        serverInfo(decodeWire(text));
        break;
    case EID_ERROR:
        serverError(decodeWire(text));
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
        const store::Standing s = standing(e.name);
        if (!s.banned || safeFromProtection(e.name, s))
            continue;
        enforce(talk_.queue.wire(e.name), Want::Ban, e.reason, QStringLiteral("banlist"), std::nullopt,
                roster_.contains(e.name));
    }
}

void Keeper::judgePresent() {
    // Masks and names on the list that are here now.
    const QList<Member> members = roster_.values();
    for (const Member& m : members) {
        const QString name = decodeWire(m.raw);
        const store::Standing s = standing(name);
        if (!s.banned || safeFromProtection(name, s))
            continue;
        if (powers_.ban && serverBans_.contains(store::normalizeName(name)))
            continue;
        enforce(m.raw, Want::Ban, s.reason, QStringLiteral("banlist"), std::nullopt, true);
    }
}

void Keeper::judgeJoin(const QByteArray& raw, uint32_t flags) {
    const QString name = decodeWire(raw);
    const store::Standing s = standing(name);
    if (flags & (kFlagAdmin | kFlagOperator))
        return; // the server protects its operators; a try only costs quota
    if (!safeFromProtection(name, s)) {
        if (s.banned) {
            enforce(raw, Want::Ban, s.reason, QStringLiteral("banlist"), std::nullopt, true);
            return;
        }
        if (protect_) {
            enforce(raw, Want::Ban, QStringLiteral("Protected channel."),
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
        line.replace(QStringLiteral("%user"), name);
        talk_.queue.AddQueue(line);
    }
}

void Keeper::judgeLine(const QByteArray& raw, const QByteArray& text) {
    const QString name = decodeWire(raw);
    if (isRobot(name))
        return;
    const store::Standing s = standing(name);
    if (safeFromProtection(name, s))
        return;
    const QString line = decodeWire(text);
    const QString chan = store::normalizeName(channel_);
    for (const store::PhraseBan& p : phrases_) {
        if (!p.channel.isEmpty() && p.channel != chan)
            continue;
        if (!p.phrase.isEmpty() && line.contains(p.phrase, Qt::CaseInsensitive)) {
            enforce(raw, Want::Ban, QStringLiteral("Banned phrase."), QStringLiteral("phrase"),
                    std::nullopt, true);
            return;
        }
    }
    if (!config_.floodOn)
        return;
    switch (flood_.line(store::normalizeName(name), int(text.size()), ticks(), config_.flood)) {
    case FloodGuard::Verdict::None:
        break;
    case FloodGuard::Verdict::Warn:
        talk_.queue.AddQueue("/w " + serverName(name) +
                                 " Please slow down, or you will be kicked.",
                             talk::OutgoingQueue::Priority::Moderation);
        break;
    case FloodGuard::Verdict::Kick:
        enforce(raw, Want::Kick, QStringLiteral("Flooding."), QStringLiteral("flood"), std::nullopt,
                true);
        break;
    case FloodGuard::Verdict::Ban:
        enforce(raw, Want::Ban, QStringLiteral("Flooding again."), QStringLiteral("flood"),
                std::nullopt, true);
        break;
    }
}

// ---- enforcement and the server's answers ---------------------------------------

void Keeper::enforce(const QByteArray& raw, Want want, const QString& reason, const QString& actor,
                     const std::optional<Caller>& caller, bool present) {
    const QString name = decodeWire(raw);
    const QString key = store::normalizeName(name);
    const QString why = oneLine(reason, kReasonLength);
    store::AuditRecord record;
    record.at = now();
    record.robot = decodeWire(ctx_.connections[0].UniqueName);
    record.actor = actor;
    record.target = key;
    record.reason = why;
    record.channel = channel_;

    QByteArray line;
    QString action;
    QString target = name;
    if (want == Want::Ban && powers_.ban) {
        target = serverName(name);
        action = QStringLiteral("ban");
        line = "/ban " + talk_.queue.wire(target);
    } else if (present && powers_.kick) {
        action = QStringLiteral("kick");
        line = "/kick " + raw;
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
    p.serverName = target.toLower();
    p.auditId = record.id;
    p.caller = caller;
    pending_.append(p);
    talk_.queue.AddQueueWire(line, talk::OutgoingQueue::Priority::Moderation);
}

void Keeper::sendUnban(const QString& name, const QString& actor, const std::optional<Caller>& caller) {
    store::AuditRecord record;
    record.at = now();
    record.robot = decodeWire(ctx_.connections[0].UniqueName);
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
    serverBans_.remove(record.target);
    talk_.queue.AddQueueWire(p.line, talk::OutgoingQueue::Priority::Moderation);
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
                const QString name = decodeWire(it->raw);
                if (safeFromProtection(name, standing(name)) ||
                    (it->flags & (kFlagAdmin | kFlagOperator)))
                    continue;
                it->lastActive = t; // once per idle spell
                enforce(it->raw, Want::Kick, QStringLiteral("Idle."), QStringLiteral("idle"),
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
                           &record.result, &record.channel})
        if (field->isNull())
            *field = QLatin1String("");
    if (const store::StoreResult r = store_.appendAudit(record); !r) {
        record.id = 0;
        storeTrouble(QStringLiteral("add to the audit trail"), r.error);
    }
}

void Keeper::noteSeen(const QByteArray& raw, int what, const QString& line) {
    const QString key = store::normalizeName(decodeWire(raw));
    if (key.isEmpty())
        return;
    if (!seenDirty_.contains(key) && seenDirty_.size() >= kSeenDirtyMax)
        flushSeen();
    store::SeenRecord& r = seenDirty_[key];
    r.name = key;
    r.channel = channel_;
    r.robot = decodeWire(ctx_.connections[0].UniqueName);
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

store::StoreResult Keeper::put(const store::UserEntry& entry, std::optional<store::UserEntry>* before) {
    const store::StoreResult r = store_.putUser(entry, before);
    users_.reload();
    return r;
}

store::StoreResult Keeper::remove(const QString& key, std::optional<store::UserEntry>* before) {
    const store::StoreResult r = store_.removeUser(key, kEveryChannel, before);
    users_.reload();
    return r;
}

} // namespace talvoro::keeper
