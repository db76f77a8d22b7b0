#include "gatewaysession.h"

#include "backoff.h"
#include "discordtext.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>

namespace talvoro::bridge {

namespace {

QString seconds(int ms) {
    if (ms < 60000) return QStringLiteral("%1 s").arg((ms + 999) / 1000);
    return QStringLiteral("%1 min").arg((ms + 59999) / 60000);
}

// What a close code that another attempt can mend means, for the console.
QString closeText(int code) {
    switch (code) {
    case 0: case 1006: return QStringLiteral("the link was lost");
    case 1000: case 1001: return QStringLiteral("closed by Discord");
    case 4000: return QStringLiteral("4000 unknown error");
    case 4001: return QStringLiteral("4001 unknown opcode");
    case 4002: return QStringLiteral("4002 decode error");
    case 4003: return QStringLiteral("4003 not authenticated");
    case 4005: return QStringLiteral("4005 already authenticated");
    case 4007: return QStringLiteral("4007 invalid sequence");
    case 4008: return QStringLiteral("4008 rate limited");
    case 4009: return QStringLiteral("4009 session timed out");
    default: return QStringLiteral("close code %1").arg(code);
    }
}

} // namespace

GatewaySession::GatewaySession(QString token, int intents, TimerFactory& timers, Hooks hooks, bool secureOnly,
                               std::function<double()> random)
    : token_(std::move(token)), intents_(intents), hooks_(std::move(hooks)), secureOnly_(secureOnly),
      random_(std::move(random)), heartbeat_(timers.createTimer()), wait_(timers.createTimer()),
      readyWatch_(timers.createTimer()), stable_(timers.createTimer()) {
    if (!random_) random_ = [] { return QRandomGenerator::global()->generateDouble(); };
    heartbeat_->setCallback([this] { onHeartbeatTimer(); });
    wait_->setCallback([this] {
        wait_->stop();
        connectNow();
    });
    readyWatch_->setInterval(kReadyTimeoutMs);
    readyWatch_->setCallback([this] {
        readyWatch_->stop();
        lose(QStringLiteral("Discord's gateway did not let the robot in within %1").arg(seconds(kReadyTimeoutMs)),
             4000, true, -1);
    });
    stable_->setInterval(backoff::kStableMs);
    stable_->setCallback([this] {
        stable_->stop();
        attempts_ = 0;
    });
}

GatewaySession::~GatewaySession() = default;

QString GatewaySession::fatalCloseText(int code) {
    switch (code) {
    case 4004: return QStringLiteral("Discord refused the bot's token (4004 authentication failed): check the token file");
    case 4010: return QStringLiteral("Discord refused the shard (4010 invalid shard)");
    case 4011: return QStringLiteral("Discord wants this bot sharded (4011 sharding required): it is in too many servers for one connection");
    case 4012: return QStringLiteral("Discord refused the gateway version (4012 invalid API version)");
    case 4013: return QStringLiteral("Discord refused the intents asked for (4013 invalid intents)");
    case 4014: return QStringLiteral("Discord refused the intents asked for (4014 disallowed intents): turn on the "
                                     "Message Content intent for the bot in Discord's developer portal");
    default: return {};
    }
}

NetState GatewaySession::state() const {
    switch (phase_) {
    case Phase::Idle: return NetState::Off;
    case Phase::Ready: return NetState::Up;
    case Phase::Waiting: return NetState::Waiting;
    case Phase::Refused: return NetState::Refused;
    default: return NetState::Connecting;
    }
}

double GatewaySession::random() { return std::clamp(random_(), 0.0, 0.999999); }

QString GatewaySession::scrub(QString text) const {
    if (!token_.isEmpty()) text.replace(token_, QStringLiteral("[token]"));
    return text;
}

void GatewaySession::setState(NetState state, const QString& why) {
    if (state == shown_ && state != NetState::Waiting) return;
    shown_ = state;
    if (hooks_.stateChanged) hooks_.stateChanged(state, scrub(why));
}

bool GatewaySession::hasSocket() const {
    return phase_ == Phase::Opening || phase_ == Phase::Hello || phase_ == Phase::Identifying ||
           phase_ == Phase::Resuming || phase_ == Phase::Ready;
}

bool GatewaySession::acceptable(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty()) return false;
    return url.scheme() == QLatin1StringView("wss") || (!secureOnly_ && url.scheme() == QLatin1StringView("ws"));
}

void GatewaySession::start() {
    if (phase_ != Phase::Idle && phase_ != Phase::Refused) return;
    attempts_ = 0;
    sessionId_.clear();
    resumeUrl_.clear();
    seq_ = -1;
    connectNow();
}

void GatewaySession::stop() {
    heartbeat_->stop();
    wait_->stop();
    readyWatch_->stop();
    stable_->stop();
    if (hasSocket()) dropSocket(1000);
    phase_ = Phase::Idle;
    sessionId_.clear();
    resumeUrl_.clear();
    seq_ = -1;
    setState(NetState::Off, QString());
}

void GatewaySession::connectNow() {
    setState(NetState::Connecting, resumable() ? QStringLiteral("resuming") : QString());
    if (resumable()) {
        openAt(resumeUrl_);
        return;
    }
    phase_ = Phase::Fetching;
    if (hooks_.fetchGateway) hooks_.fetchGateway();
}

void GatewaySession::gatewayFound(const QString& url, int identifiesLeft, qint64 resetAfterMs) {
    if (phase_ != Phase::Fetching) return;
    if (identifiesLeft == 0) {
        const int wait = int(std::clamp<qint64>(resetAfterMs, 1000, 24LL * 3600 * 1000));
        waitThen(wait, NetState::Waiting,
                 QStringLiteral("Discord allows this bot no more logons for now; waiting %1").arg(seconds(wait)));
        return;
    }
    if (!acceptable(QUrl(url))) {
        retryAfter(QStringLiteral("Discord gave a gateway address the robot does not use"));
        return;
    }
    openAt(url);
}

void GatewaySession::gatewayFailed(const QString& why, bool fatal) {
    if (phase_ != Phase::Fetching) return;
    if (fatal) refuse(why);
    else retryAfter(why);
}

void GatewaySession::openAt(const QString& address) {
    QUrl url(address);
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), QStringLiteral("10"));
    query.addQueryItem(QStringLiteral("encoding"), QStringLiteral("json"));
    url.setQuery(query);
    phase_ = Phase::Opening;
    readyWatch_->start();
    if (hooks_.open) hooks_.open(url);
}

void GatewaySession::opened() {
    if (phase_ == Phase::Opening) phase_ = Phase::Hello;
}

void GatewaySession::received(const QByteArray& text) {
    if (!hasSocket()) return;
    const std::optional<GatewayFrame> frame = decodeGatewayFrame(text);
    if (!frame) return;
    switch (frame->op) {
    case kOpHello:
        onHello(frame->data);
        break;
    case kOpHeartbeatAck:
        acked_ = true;
        break;
    case kOpHeartbeat: // Discord asks for one now
        if (phase_ != Phase::Opening && hooks_.send) hooks_.send(heartbeatFrame(seq_));
        break;
    case kOpReconnect:
        lose(QStringLiteral("Discord asked the bridge to reconnect"), 4000, true, 0);
        break;
    case kOpInvalidSession: {
        const bool keep = frame->data.toBool(false);
        // Discord asks for a wait of one to five seconds before the next try.
        const int wait = 1000 + int(random() * 4000);
        lose(keep ? QStringLiteral("Discord invalidated the session; resuming")
                  : QStringLiteral("Discord invalidated the session; logging on afresh"),
             keep ? 4000 : 1000, keep, wait);
        break;
    }
    case kOpDispatch:
        onDispatch(*frame);
        break;
    default:
        break;
    }
}

void GatewaySession::onHello(const QJsonValue& data) {
    if (phase_ != Phase::Hello && phase_ != Phase::Opening) return;
    const double interval = data.toObject().value(QLatin1StringView("heartbeat_interval")).toDouble(41250);
    heartbeatMs_ = int(std::clamp(interval, double(kShortestHeartbeatMs), double(kLongestHeartbeatMs)));
    // The first beat at a random point of the interval, so many clients
    // started together do not beat together.
    firstBeat_ = true;
    acked_ = true;
    heartbeat_->setInterval(std::max(1, int(heartbeatMs_ * random())));
    heartbeat_->start();
    if (resumable()) {
        phase_ = Phase::Resuming;
        if (hooks_.send) hooks_.send(resumeFrame(token_, sessionId_, seq_));
    } else {
        phase_ = Phase::Identifying;
        if (hooks_.send) hooks_.send(identifyFrame(token_, intents_));
    }
}

void GatewaySession::onHeartbeatTimer() {
    if (firstBeat_) {
        firstBeat_ = false;
        heartbeat_->setInterval(heartbeatMs_);
    } else if (!acked_) {
        // No ACK since the last beat: the link is dead even if the socket looks open.
        lose(QStringLiteral("Discord did not answer a heartbeat"), 4000, true, -1);
        return;
    }
    acked_ = false;
    if (hooks_.send) hooks_.send(heartbeatFrame(seq_));
}

void GatewaySession::onDispatch(const GatewayFrame& frame) {
    if (frame.seq >= 0) seq_ = frame.seq;
    const QJsonObject d = frame.data.toObject();
    if (frame.type == QLatin1StringView("READY")) {
        const QJsonObject user = d.value(QLatin1StringView("user")).toObject();
        sessionId_ = jsonString(d, QLatin1StringView("session_id")).left(128);
        const QString resume = jsonString(d, QLatin1StringView("resume_gateway_url")).left(512);
        resumeUrl_ = acceptable(QUrl(resume)) ? resume : QString();
        selfId_ = jsonString(user, QLatin1StringView("id")).left(32);
        selfName_ = cleanName(jsonString(user, QLatin1StringView("username")), 32);
        up(selfName_.isEmpty() ? QString() : QStringLiteral("as %1").arg(selfName_));
    } else if (frame.type == QLatin1StringView("RESUMED")) {
        up(QStringLiteral("resumed"));
    }
    if (hooks_.dispatch) hooks_.dispatch(frame);
}

void GatewaySession::up(const QString& why) {
    if (phase_ != Phase::Identifying && phase_ != Phase::Resuming) return;
    phase_ = Phase::Ready;
    readyWatch_->stop();
    stable_->start();
    setState(NetState::Up, why);
}

void GatewaySession::closed(int code, const QString& reason) {
    if (!hasSocket()) return;
    heartbeat_->stop();
    readyWatch_->stop();
    stable_->stop();
    const QString fatal = fatalCloseText(code);
    if (!fatal.isEmpty()) {
        phase_ = Phase::Idle; // the socket is gone already
        refuse(fatal);
        return;
    }
    // These two end the session: the next attempt logs on afresh.
    const bool keep = code != 4007 && code != 4009;
    QString why = QStringLiteral("Discord's gateway closed (%1)").arg(closeText(code));
    const QString said = cleanName(scrub(reason), 100);
    if (!said.isEmpty()) why += QStringLiteral(": ") + said;
    phase_ = Phase::Idle;
    if (!keep) sessionId_.clear();
    retryAfter(why);
}

// Gives the socket up and tries again: delayMs 0 at once, -1 after the
// back-off, else after that long.
void GatewaySession::lose(const QString& why, int closeCode, bool keepSession, int delayMs) {
    heartbeat_->stop();
    readyWatch_->stop();
    stable_->stop();
    if (hasSocket()) dropSocket(closeCode);
    phase_ = Phase::Idle;
    if (!keepSession) sessionId_.clear();
    if (delayMs < 0) retryAfter(why);
    else waitThen(delayMs, NetState::Waiting, why);
}

void GatewaySession::retryAfter(const QString& why) {
    ++attempts_;
    const int wait = std::max(1, backoff::delayMs(attempts_, random()));
    waitThen(wait, NetState::Waiting, QStringLiteral("%1; trying again in %2").arg(why, seconds(wait)));
}

void GatewaySession::waitThen(int delayMs, NetState shown, const QString& why) {
    phase_ = Phase::Waiting;
    setState(shown, why);
    wait_->setInterval(std::max(0, delayMs));
    wait_->start();
}

void GatewaySession::refuse(const QString& why) {
    heartbeat_->stop();
    wait_->stop();
    readyWatch_->stop();
    stable_->stop();
    if (hasSocket()) dropSocket(1000);
    phase_ = Phase::Refused;
    sessionId_.clear();
    setState(NetState::Refused, why);
}

void GatewaySession::dropSocket(int code) {
    if (hooks_.close) hooks_.close(code);
}

} // namespace talvoro::bridge
