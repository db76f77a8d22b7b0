#include "ircnetwork.h"

#include "backoff.h"
#include "clock.h"
#include "codepage.h"
#include "ircformat.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslSocket>

namespace talvoro::bridge::irc {

namespace {

constexpr int kCapWaitMs = 5000;
constexpr int kWatchMs = 10000;
constexpr int kConnectTimeoutMs = 30000;
constexpr int kMaxNickTries = 6;
constexpr int kMaxMembers = 5000;
// Until the server shows the client its own user and host, the longest it could be.
constexpr int kAssumedUserHost = 10 + 63;

QByteArray fold(const QByteArray& nick) {
    // RFC 1459's case mapping: {}|^ are the lower case of []\~.
    QByteArray out = nick.toLower();
    for (char& c : out) {
        if (c == '[') c = '{';
        else if (c == ']') c = '}';
        else if (c == '\\') c = '|';
        else if (c == '~') c = '^';
    }
    return out;
}

QString text(const QByteArray& bytes) { return decodeWire(bytes); }

} // namespace

IrcNetwork::IrcNetwork(IrcConfig config, TimerFactory& timers, TickSource& ticks, std::function<double()> random)
    : config_(std::move(config)), timers_(timers), ticks_(ticks), random_(std::move(random)) {
    if (!random_) random_ = [] { return QRandomGenerator::global()->generateDouble(); };
    retry_ = timers_.createTimer();
    retry_->setCallback([this] {
        retry_->stop();
        if (running_) connectNow();
    });
    stable_ = timers_.createTimer();
    stable_->setInterval(backoff::kStableMs);
    stable_->setCallback([this] {
        stable_->stop();
        attempts_ = 0;
    });
    capWait_ = timers_.createTimer();
    capWait_->setInterval(kCapWaitMs);
    capWait_->setCallback([this] {
        capWait_->stop();
        if (stage_ == Stage::Capabilities) register_(false); // an old server: no CAP at all
    });
    rejoin_ = timers_.createTimer();
    rejoin_->setCallback([this] {
        rejoin_->stop();
        if (stage_ == Stage::Registered && !joined_) joinChannel();
    });
    pace_ = timers_.createTimer();
    pace_->setCallback([this] { pump(); });
    watch_ = timers_.createTimer();
    watch_->setInterval(kWatchMs);
    watch_->setCallback([this] { watch(); });
    more_ = timers_.createTimer();
    more_->setInterval(0);
    more_->setCallback([this] {
        more_->stop();
        drain();
    });
    nick_ = config_.nick;
}

IrcNetwork::~IrcNetwork() {
    running_ = false;
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

QString IrcNetwork::detail() const {
    return QStringLiteral("%1 on %2:%3%4")
        .arg(config_.channel, config_.host)
        .arg(config_.port)
        .arg(config_.tls ? QString() : QStringLiteral(" (no TLS)"));
}

void IrcNetwork::start() {
    if (running_) return;
    running_ = true;
    attempts_ = 0;
    connectNow();
}

void IrcNetwork::stop() {
    running_ = false;
    retry_->stop();
    stable_->stop();
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState && stage_ == Stage::Registered)
        writeLine("QUIT :bridge stopped");
    if (socket_) {
        socket_->disconnect(this);
        socket_->disconnectFromHost();
        socket_.release()->deleteLater();
    }
    stage_ = Stage::Idle;
    joined_ = false;
    outbox_.clear();
    watch_->stop();
    pace_->stop();
    setState(NetState::Off);
}

void IrcNetwork::connectNow() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_.release()->deleteLater();
    }
    reader_.clear();
    outbox_.clear();
    members_.clear();
    capsOffered_.clear();
    capsDone_ = false;
    joined_ = false;
    rejoins_ = 0;
    nickTry_ = 0;
    nick_ = config_.nick;
    ownPrefix_.clear();
    credit_ = config_.burst;
    creditAt_ = ticks_.tickCount();
    stage_ = Stage::Connecting;
    setState(NetState::Connecting);
    socket_ = std::make_unique<QSslSocket>();
    QSslSocket* s = socket_.get();
    QObject::connect(s, &QSslSocket::readyRead, this, [this] { readable(); });
    QObject::connect(s, &QAbstractSocket::disconnected, this, [this] { lost(QStringLiteral("the server closed the link")); });
    QObject::connect(s, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (socket_) lost(socket_->errorString());
    });
    if (config_.tls) {
        QObject::connect(s, &QSslSocket::encrypted, this, [this] { connected(); });
        QObject::connect(s, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            // Verification stays on: a certificate that does not check out ends the try.
            if (!errors.isEmpty() && note) note(QStringLiteral("TLS: ") + errors.first().errorString());
        });
        s->connectToHostEncrypted(config_.host, config_.port);
    } else {
        QObject::connect(s, &QAbstractSocket::connected, this, [this] { connected(); });
        s->connectToHost(config_.host, config_.port);
    }
    connectAt_ = ticks_.tickCount();
    heardAt_ = connectAt_;
    pinged_ = false;
    watch_->start();
}

void IrcNetwork::connected() {
    heardAt_ = ticks_.tickCount();
    stage_ = Stage::Capabilities;
    writeLine("CAP LS 302");
    capWait_->start();
}

void IrcNetwork::register_(bool sasl) {
    capWait_->stop();
    if (sasl) {
        stage_ = Stage::Sasl;
        writeLine("CAP REQ :sasl");
    } else {
        stage_ = Stage::Registering;
        if (!config_.password.isEmpty()) writeLine("PASS :" + encode(config_.password));
    }
    writeLine("NICK " + encode(nick_));
    writeLine("USER " + encode(config_.nick) + " 0 * :" + encode(config_.realName));
    if (!sasl) endCapabilities();
}

void IrcNetwork::endCapabilities() {
    if (capsDone_) return;
    capsDone_ = true;
    if (!capsOffered_.isEmpty() || stage_ == Stage::Sasl) writeLine("CAP END");
    if (stage_ == Stage::Sasl) stage_ = Stage::Registering;
}

void IrcNetwork::readable() {
    if (!socket_) return;
    reader_.append(socket_->readAll());
    drain();
}

void IrcNetwork::drain() {
    // A bounded number of lines a turn; the rest after other events had theirs.
    for (int n = 0; n < kLinesPerTurn; ++n) {
        if (!socket_) return;
        const std::optional<QByteArray> line = reader_.next();
        if (!line) return;
        heardAt_ = ticks_.tickCount();
        pinged_ = false;
        if (const std::optional<IrcMessage> m = parseIrcLine(*line)) handle(*m);
    }
    more_->start();
}

void IrcNetwork::lost(const QString& why) {
    if (!socket_) return;
    socket_->disconnect(this);
    socket_->abort();
    socket_.release()->deleteLater();
    const bool wasUp = stage_ == Stage::Registered;
    stage_ = Stage::Idle;
    joined_ = false;
    outbox_.clear();
    capWait_->stop();
    rejoin_->stop();
    pace_->stop();
    watch_->stop();
    stable_->stop();
    more_->stop();
    if (!running_ || state_ == NetState::Refused) return;
    ++attempts_;
    const int delay = backoff::delayMs(attempts_, random_());
    setState(NetState::Waiting, why);
    if (note)
        note(QStringLiteral("%1; connecting again in %2 seconds (attempt %3).")
                 .arg(wasUp ? QStringLiteral("link lost") : QStringLiteral("could not connect"))
                 .arg(QString::number(delay / 1000.0, 'f', delay % 1000 ? 1 : 0))
                 .arg(attempts_));
    retry_->setInterval(delay);
    retry_->start();
}

void IrcNetwork::refuse(const QString& why) {
    // Another try cannot mend it: say so once and wait for a reload.
    setState(NetState::Refused, why);
    retry_->stop();
    if (socket_) {
        if (socket_->state() == QAbstractSocket::ConnectedState) writeLine("QUIT");
        socket_->disconnect(this);
        socket_->disconnectFromHost();
        socket_.release()->deleteLater();
    }
    stage_ = Stage::Idle;
    joined_ = false;
    watch_->stop();
    pace_->stop();
}

void IrcNetwork::watch() {
    const uint32_t now = ticks_.tickCount();
    if (stage_ != Stage::Registered) {
        if (stage_ != Stage::Idle && ticksSince(now, connectAt_) >= uint32_t(kConnectTimeoutMs))
            lost(QStringLiteral("no answer within %1 seconds").arg(kConnectTimeoutMs / 1000));
        return;
    }
    const uint32_t quiet = ticksSince(now, heardAt_);
    if (quiet >= uint32_t(kDeadMs)) {
        lost(QStringLiteral("nothing heard for %1 seconds").arg(kDeadMs / 1000));
        return;
    }
    if (quiet >= uint32_t(kQuietMs) && !pinged_) {
        pinged_ = true;
        writeLine("PING :talvoro");
    }
}

void IrcNetwork::handle(const IrcMessage& m) {
    const QByteArray& cmd = m.command;
    if (cmd == "PING") {
        writeLine("PONG :" + m.param(0));
        return;
    }
    if (cmd == "CAP") {
        capabilities(m);
        return;
    }
    if (cmd == "AUTHENTICATE" || cmd == "903" || cmd == "904" || cmd == "905" || cmd == "906" || cmd == "902") {
        authenticate(m);
        return;
    }
    if (cmd == "001") {
        stage_ = Stage::Registered;
        capWait_->stop();
        if (!m.param(0).isEmpty()) nick_ = text(m.param(0));
        if (note)
            note(nick_ == config_.nick ? QStringLiteral("registered as %1.").arg(nick_)
                                       : QStringLiteral("registered as %1 (%2 was taken).").arg(nick_, config_.nick));
        joinChannel();
        return;
    }
    if (cmd == "433" || cmd == "437" || cmd == "436") {
        if (stage_ != Stage::Registered) nickTaken();
        return;
    }
    if (cmd == "432") {
        if (stage_ != Stage::Registered) refuse(QStringLiteral("the server does not take the nick %1").arg(nick_));
        return;
    }
    if (cmd == "464") {
        refuse(QStringLiteral("the server refused the password"));
        return;
    }
    if (cmd == "465") {
        refuse(QStringLiteral("the server has banned this client: ") + text(m.params.value(m.params.size() - 1)));
        return;
    }
    if (cmd == "421" && m.param(1) == "CAP") {
        if (stage_ == Stage::Capabilities) register_(false);
        return;
    }
    if (cmd == "403" || cmd == "476" || cmd == "479") {
        refuse(QStringLiteral("the server has no channel %1").arg(config_.channel));
        return;
    }
    if (cmd == "471" || cmd == "473" || cmd == "474" || cmd == "475" || cmd == "477" || cmd == "405") {
        scheduleRejoin(QStringLiteral("cannot join %1: %2").arg(config_.channel, text(m.params.value(m.params.size() - 1))));
        return;
    }
    if (cmd == "353") {
        // RPL_NAMREPLY: "= #chan :@op +voice nick"
        for (const QByteArray& n : m.params.value(m.params.size() - 1).split(' ')) {
            QByteArray bare = n;
            while (!bare.isEmpty() && QByteArray("@+%~&!").contains(bare[0])) bare.remove(0, 1);
            if (!bare.isEmpty() && members_.size() < kMaxMembers) members_.insert(fold(bare));
        }
        return;
    }
    if (cmd == "ERROR") {
        if (note) note(QStringLiteral("the server said: ") + text(m.param(0)).left(200));
        return;
    }
    const QByteArray who = m.nick();
    if (cmd == "JOIN") {
        if (!isChannel(m.param(0))) return;
        if (isMe(who)) {
            joined_ = true;
            rejoins_ = 0;
            ownPrefix_ = m.prefix;
            stable_->start();
            setState(NetState::Up);
            pump();
        } else {
            if (members_.size() < kMaxMembers) members_.insert(fold(who));
            if (presence) presence(text(who), true);
        }
        return;
    }
    if (cmd == "PART") {
        if (!isChannel(m.param(0))) return;
        if (isMe(who)) {
            scheduleRejoin(QStringLiteral("left %1").arg(config_.channel));
        } else {
            members_.remove(fold(who));
            if (presence) presence(text(who), false);
        }
        return;
    }
    if (cmd == "KICK") {
        if (!isChannel(m.param(0))) return;
        const QByteArray target = m.param(1);
        if (isMe(target)) {
            scheduleRejoin(QStringLiteral("kicked from %1 by %2 (%3)")
                               .arg(config_.channel, text(who), stripFormatting(text(m.param(2))).left(200)));
        } else {
            members_.remove(fold(target));
            if (presence) presence(text(target), false);
        }
        return;
    }
    if (cmd == "QUIT") {
        if (members_.remove(fold(who)) && presence) presence(text(who), false);
        return;
    }
    if (cmd == "NICK") {
        const QByteArray to = m.param(0);
        if (isMe(who)) {
            nick_ = text(to);
        } else if (members_.remove(fold(who))) {
            members_.insert(fold(to));
        }
        return;
    }
    if (cmd == "PRIVMSG") {
        privmsg(m);
        return;
    }
    // NOTICE is never answered nor relayed (bots and services speak there);
    // everything else the bridge does not need.
}

void IrcNetwork::capabilities(const IrcMessage& m) {
    // "CAP * LS [*] :caps", "CAP nick ACK :sasl", "CAP nick NAK :sasl"
    const QByteArray sub = m.param(1).toUpper();
    if (sub == "LS" && stage_ == Stage::Capabilities) {
        const bool more = m.params.size() >= 4 && m.param(2) == "*";
        for (const QByteArray& cap : m.params.value(m.params.size() - 1).split(' ')) {
            const QByteArray name = cap.left(cap.indexOf('=') < 0 ? cap.size() : cap.indexOf('=')).toLower();
            if (!name.isEmpty() && capsOffered_.size() < 256) capsOffered_.insert(name);
        }
        if (more) return;
        if (capsOffered_.isEmpty()) capsOffered_.insert(QByteArray("-")); // answered, but offers nothing
        register_(!config_.password.isEmpty() && capsOffered_.contains("sasl"));
        return;
    }
    if (sub == "ACK" && stage_ == Stage::Sasl) {
        if (m.params.value(m.params.size() - 1).toLower().split(' ').contains("sasl")) writeLine("AUTHENTICATE PLAIN");
        else endCapabilities();
        return;
    }
    if (sub == "NAK" && stage_ == Stage::Sasl) {
        if (note) note(QStringLiteral("the server would not start SASL; going on without the password."));
        endCapabilities();
    }
}

void IrcNetwork::authenticate(const IrcMessage& m) {
    if (stage_ != Stage::Sasl) return;
    const QByteArray& cmd = m.command;
    if (cmd == "AUTHENTICATE" && m.param(0) == "+") {
        // authzid NUL authcid NUL password, in 400-byte pieces; a last piece of
        // exactly 400 is followed by an empty one ("+").
        const QByteArray plain = QByteArray() + '\0' + encode(config_.nick) + '\0' + encode(config_.password);
        const QByteArray b64 = plain.toBase64();
        for (qsizetype at = 0; at < b64.size(); at += 400) writeLine("AUTHENTICATE " + b64.mid(at, 400));
        if (b64.size() % 400 == 0) writeLine("AUTHENTICATE +");
        return;
    }
    if (cmd == "903") {
        if (note) note(QStringLiteral("signed in with SASL."));
        endCapabilities();
        return;
    }
    if (cmd == "904" || cmd == "902") {
        refuse(QStringLiteral("the server refused the SASL sign-in"));
        return;
    }
    // 905 (too long), 906 (aborted): go on unauthenticated.
    endCapabilities();
}

void IrcNetwork::nickTaken() {
    if (++nickTry_ > kMaxNickTries) {
        refuse(QStringLiteral("the nicks %1 to %1%2 are all taken").arg(config_.nick, QString(kMaxNickTries, QLatin1Char('_'))));
        return;
    }
    nick_ = config_.nick + QString(nickTry_, QLatin1Char('_'));
    writeLine("NICK " + encode(nick_));
}

void IrcNetwork::joinChannel() { writeLine("JOIN " + encode(config_.channel)); }

void IrcNetwork::scheduleRejoin(const QString& why) {
    const bool wasUp = joined_;
    joined_ = false;
    members_.clear();
    ++rejoins_;
    const int delay = backoff::delayMs(rejoins_, random_());
    if (wasUp || state_ == NetState::Up) setState(NetState::Waiting, why);
    if (note)
        note(QStringLiteral("%1; joining again in %2 seconds.")
                 .arg(why, QString::number(delay / 1000.0, 'f', delay % 1000 ? 1 : 0)));
    rejoin_->setInterval(delay);
    rejoin_->start();
}

void IrcNetwork::privmsg(const IrcMessage& m) {
    if (!isChannel(m.param(0)) || m.params.size() < 2) return; // private messages are never relayed
    const QByteArray who = m.nick();
    const Ctcp c = readCtcp(m.param(1));
    if (c.ctcp) return; // VERSION, PING and the like: not for the channel
    RemoteLine line;
    line.author = stripFormatting(text(who));
    line.authorId = line.author;
    line.text = stripFormatting(text(c.body));
    line.emote = c.action;
    line.fromSelf = isMe(who);
    if (line.text.trimmed().isEmpty()) return;
    if (heard) heard(line);
}

bool IrcNetwork::isChannel(const QByteArray& target) const { return fold(target) == fold(encode(config_.channel)); }

bool IrcNetwork::isMe(const QByteArray& nick) const { return !nick.isEmpty() && fold(nick) == fold(encode(nick_)); }

void IrcNetwork::setState(NetState state, const QString& why) {
    if (state == state_ && why.isEmpty()) return;
    state_ = state;
    if (stateChanged) stateChanged(state, why);
}

void IrcNetwork::writeLine(const QByteArray& line) {
    if (!socket_) return;
    QByteArray out = line.left(510);
    out.append("\r\n");
    socket_->write(out);
}

QString IrcNetwork::escape(const QString& t) const { return escapeForIrc(t); }

QString IrcNetwork::frame(LineKind kind, const QString& who, const QString& t) const {
    if (kind == LineKind::Emote) return QStringLiteral("\x01" "ACTION ") + escape(who) + QLatin1Char(' ') + escape(t) + QLatin1Char('\x01');
    return BridgeNetwork::frame(kind, who, t);
}

int IrcNetwork::messageRoom() const {
    // ":prefix PRIVMSG #chan :" + text + CR LF within 512 bytes, as the server relays it.
    const int prefix = ownPrefix_.isEmpty() ? int(encode(nick_).size()) + 2 + kAssumedUserHost : int(ownPrefix_.size());
    return 510 - (1 + prefix + 9 + int(encode(config_.channel).size()) + 2);
}

void IrcNetwork::send(const QStringList& lines) {
    const int room = messageRoom();
    for (const QString& given : lines) {
        // Each line on its own: whatever the framing let through, no line break goes out.
        for (const QString& piece : given.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
            QByteArray bytes = encode(piece);
            bool action = false;
            if (bytes.startsWith("\x01" "ACTION ") && bytes.endsWith('\x01')) {
                action = true;
                bytes = bytes.mid(8, bytes.size() - 9);
            }
            // Nothing but the ACTION's own markers is a control byte.
            bytes = encode(escapeForIrc(text(bytes)));
            if (bytes.trimmed().isEmpty()) continue;
            for (const QByteArray& part : cutMessage(bytes, action ? room - 9 : room)) {
                if (int(outbox_.size()) >= config_.queueLimit) {
                    ++dropped_;
                    continue;
                }
                outbox_.push_back("PRIVMSG " + encode(config_.channel) + " :" +
                                  (action ? "\x01" "ACTION " + part + '\x01' : part));
            }
        }
    }
    if (!joined_) {
        // Said while the channel is not joined: gone, and counted.
        dropped_ += qint64(outbox_.size());
        outbox_.clear();
        return;
    }
    pump();
}

void IrcNetwork::pump() {
    if (!joined_ || !socket_) return;
    const uint32_t now = ticks_.tickCount();
    // One line of credit back per lineMs, at most a burst's worth.
    const uint32_t since = ticksSince(now, creditAt_);
    if (config_.lineMs > 0 && since >= uint32_t(config_.lineMs)) {
        credit_ = std::min(config_.burst, credit_ + int(since / uint32_t(config_.lineMs)));
        creditAt_ = now - since % uint32_t(config_.lineMs);
    }
    while (!outbox_.empty() && credit_ > 0) {
        writeLine(outbox_.front());
        outbox_.pop_front();
        --credit_;
    }
    if (outbox_.empty()) {
        pace_->stop();
        return;
    }
    pace_->setInterval(std::max(1, config_.lineMs - int(ticksSince(now, creditAt_))));
    pace_->start();
}

} // namespace talvoro::bridge::irc
