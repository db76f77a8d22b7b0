#include "maildesk.h"

#include "communitytext.h"
#include "names.h"
#include "outgoingqueue.h"
#include "robotcontext.h"
#include "serverquota.h"
#include "userprofile.h"

namespace talvoro::community {

namespace {

QString plural(int n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

MailDesk::MailDesk(RobotContext& context, talk::OutgoingQueue& queue, store::KeeperStore& store, Env env)
    : ctx_(context), queue_(queue), store_(store), env_(std::move(env)), stepTimer_(context.timers.createTimer()) {
    stepTimer_->setInterval(0);
    stepTimer_->setCallback([this] {
        stepTimer_->stop();
        step();
    });
}

MailDesk::~MailDesk() {
    // Taken but not sent: back to waiting, for the next robot or the next run.
    if (current_) store_.releaseMail(current_->claimed);
}

QString MailDesk::keyOf(const ChatName& name) {
    return name.gateway.isEmpty() ? name.account : name.account + '@' + name.gateway;
}

QString MailDesk::leave(const QString& senderKey, const QString& senderShown, const QString& recipient,
                        const QString& text) {
    if (recipient.isEmpty() || text.trimmed().isEmpty()) return QStringLiteral("Use: mail NAME TEXT");
    if (store::isMask(recipient)) return QStringLiteral("Mail goes to one account, not to a mask.");
    QString error;
    if (store::entryKey(recipient, &error).isEmpty()) return error;
    const store::ParsedName p = store::parseName(recipient);
    const QString key = p.gateway.isEmpty() ? p.account : p.account + '@' + p.gateway;
    if (env_.robot && store::normalizeName(env_.robot()) == key) return QStringLiteral("I read no mail of my own.");
    const QString body = oneLineText(text);
    const qsizetype length = body.toUcs4().size();
    if (length > kLongestText)
        return QStringLiteral("Mail is at most %1 characters; that was %2.").arg(kLongestText).arg(length);

    store::MailMessage m;
    m.recipient = key;
    m.sender = senderKey;
    m.senderShown = senderShown;
    m.text = body;
    m.sentAt = env_.now();
    store::MailRefusal refused = store::MailRefusal::None;
    const store::MailLimits limits;
    if (const store::StoreResult r = store_.addMail(m, limits, &refused); !r)
        return QStringLiteral("Mail not kept: ") + r.error;
    const QString shown = store::splitName(recipient).account;
    if (refused == store::MailRefusal::RecipientFull)
        return QStringLiteral("%1 has %2 waiting already; more can wait once they have read them.")
            .arg(shown, plural(limits.perRecipient, "message", "messages"));
    if (refused == store::MailRefusal::SenderFull)
        return QStringLiteral("You have %1 waiting already; \"mail clear\" drops them.")
            .arg(plural(limits.perSender, "message", "messages"));
    // Already here: no need to wait for them to come again.
    if (env_.present)
        if (const std::optional<ChatName> here = env_.present(key)) {
            lastLook_.remove(key);
            arrived(*here);
        }
    return QStringLiteral("Mail for %1 kept; it goes to them when they come.").arg(shown);
}

QString MailDesk::inbox(const QString& key) {
    QString error;
    const std::optional<int> n = store_.waitingMail(key, &error);
    if (!n) return QStringLiteral("Cannot count your mail: ") + error;
    if (*n == 0) return QStringLiteral("No mail waits for you.");
    return QStringLiteral("You have %1 waiting; whisper me and they come.").arg(plural(*n, "message", "messages"));
}

QString MailDesk::clear(const QString& senderKey) {
    QString error;
    const std::optional<int> n = store_.clearMail(senderKey, &error);
    if (!n) return QStringLiteral("Mail not dropped: ") + error;
    if (*n == 0) return QStringLiteral("None of your mail was waiting.");
    return QStringLiteral("Dropped %1 of yours that had not gone out.").arg(plural(*n, "message", "messages"));
}

void MailDesk::arrived(const ChatName& who) {
    if (who.account.isEmpty() || !ctx_.connections[0].LoggedOn) return;
    const QString key = keyOf(who);
    if (env_.robot && store::normalizeName(env_.robot()) == key) return;
    if (current_ && current_->key == key) return;
    for (const ChatName& a : std::as_const(arrivals_))
        if (keyOf(a) == key) return;
    const uint32_t now = ctx_.ticks.tickCount();
    if (const auto it = lastLook_.constFind(key); it != lastLook_.cend() && ticksSince(now, *it) < kCheckGapMs) return;
    if (lastLook_.size() > 4096) lastLook_.clear();
    lastLook_.insert(key, now);
    if (env_.banned && env_.banned(who)) return; // kept until the ban ends
    // A read first: most people who come have no mail, and a claim is a write.
    QString error;
    const std::optional<int> waiting = store_.waitingMail(key, &error);
    if (!waiting) {
        trouble(QStringLiteral("look for mail"), error);
        return;
    }
    if (*waiting == 0) return;
    if (!current_) {
        start(who);
        return;
    }
    if (arrivals_.size() < kArrivalsWaiting) arrivals_.append(who);
    else lastLook_.remove(key); // no room now: looked at afresh the next time they come
}

void MailDesk::startNext() {
    if (!ctx_.connections[0].LoggedOn) arrivals_.clear();
    while (!current_ && !arrivals_.isEmpty()) start(arrivals_.takeFirst());
}

void MailDesk::start(const ChatName& who) {
    const QString key = keyOf(who);
    const QDateTime now = env_.now();
    QString error;
    const std::optional<QList<store::MailMessage>> mail =
        store_.claimMail(key, env_.robot ? env_.robot() : QString(), now, now.addSecs(-kStaleSeconds), &error);
    if (!mail) {
        trouble(QStringLiteral("take mail to deliver"), error);
        return;
    }
    if (mail->isEmpty()) return;

    Round r;
    r.key = key;
    r.shown = who.shown;
    const QByteArray prefix = "/w " + who.commandTarget() + ' ';
    r.lines.append({prefix + queue_.wire(QStringLiteral("You have %1.")
                                              .arg(plural(int(mail->size()), "message", "messages"))),
                    0, false});
    for (const store::MailMessage& m : *mail) {
        r.claimed.append(m.id);
        const qint64 ago = std::max<qint64>(0, m.sentAt.secsTo(now));
        const QString from = m.senderShown.isEmpty() ? QStringLiteral("the operator") : m.senderShown;
        const QList<QByteArray> parts =
            pieces(prefix, queue_.wire(QStringLiteral("From %1 (%2 ago): %3").arg(from, durationText(ago), m.text)));
        for (qsizetype i = 0; i < parts.size(); ++i) r.lines.append({parts[i], m.id, i + 1 == parts.size()});
    }
    current_ = r;
    step();
}

QList<QByteArray> MailDesk::pieces(const QByteArray& prefix, const QByteArray& body) const {
    // Cut here, where the pieces are known, so the queue never cuts one and
    // each line that goes out can be matched to its message.
    const int longest = talk::QuotaRules::fromSettings(ctx_.store).longestSendable();
    const qsizetype room = longest - prefix.size();
    QList<QByteArray> out;
    if (room < 16) return out;
    QByteArray rest = body;
    while (!rest.isEmpty()) {
        qsizetype take = std::min(room, rest.size());
        if (take < rest.size()) {
            const qsizetype space = rest.lastIndexOf(' ', take);
            if (space > room / 2) {
                take = space;
            } else {
                // Never inside a UTF-8 character.
                qsizetype t = take;
                while (t > 1 && (uchar(rest[t]) & 0xC0) == 0x80) --t;
                if (t > room / 2) take = t;
            }
        }
        const QByteArray piece = rest.left(take).trimmed();
        rest.remove(0, take);
        if (!piece.isEmpty()) out.append(prefix + piece);
    }
    return out;
}

void MailDesk::step() {
    if (!current_ || current_->inQueue) return;
    Round& r = *current_;
    if (r.next >= r.lines.size()) {
        current_.reset();
        startNext();
        return;
    }
    if (!ctx_.connections[0].LoggedOn) {
        giveUp(QStringLiteral("not in chat"));
        return;
    }
    r.inQueue = true;
    queue_.AddQueueWire(r.lines[r.next].bytes, talk::OutgoingQueue::Priority::Normal, QLatin1String(kOwner));
}

void MailDesk::lineSent(const QByteArray& line) {
    if (!current_ || !current_->inQueue || current_->lines[current_->next].bytes != line) return;
    Round& r = *current_;
    const Line& sent = r.lines[r.next];
    r.inQueue = false;
    ++r.next;
    if (sent.last) {
        r.claimed.removeOne(sent.message);
        if (const store::StoreResult res = store_.markMailDelivered(sent.message, env_.now()); !res)
            trouble(QStringLiteral("mark mail delivered"), res.error);
    }
    // Not from inside the queue's own send.
    stepTimer_->start();
}

void MailDesk::tick() {
    if (current_ && current_->inQueue && queue_.waitingFrom(QLatin1String(kOwner)) == 0) {
        giveUp(QStringLiteral("the queue dropped a line"));
        return;
    }
    if (!current_) startNext();
}

void MailDesk::giveUp(const QString& why) {
    if (!current_) return;
    const Round r = *current_;
    current_.reset();
    if (const store::StoreResult res = store_.releaseMail(r.claimed); !res) trouble(QStringLiteral("put mail back"), res.error);
    lastLook_.remove(r.key);
    if (!r.claimed.isEmpty())
        ctx_.console.writeFadeLine(QStringLiteral("[KEEPER] Mail for %1 waits for the next time (%2).").arg(r.shown, why),
                                   220, 220, 120);
    startNext();
}

void MailDesk::connectionClosed() {
    arrivals_.clear();
    giveUp(QStringLiteral("the connection closed"));
    lastLook_.clear();
}

void MailDesk::trouble(const QString& what, const QString& error) {
    const QString line = QStringLiteral("[KEEPER] Could not %1: %2").arg(what, error);
    if (line == lastTrouble_) return;
    lastTrouble_ = line;
    ctx_.console.writeFadeLine(line, 255, 100, 100);
}

} // namespace talvoro::community
