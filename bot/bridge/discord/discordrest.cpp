#include "discordrest.h"

#include "discordtext.h"
#include "gatewayframe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

namespace talvoro::bridge {

namespace {

int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Discord's error text ("Missing Permissions", code 50013), short and on one line.
QString reasonOf(const QByteArray& body) {
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    QString reason = cleanName(jsonString(o, QLatin1StringView("message")).left(200), 100);
    const QJsonValue code = o.value(QLatin1StringView("code"));
    if (code.isDouble() && code.toDouble() != 0)
        reason += QStringLiteral(" (code %1)").arg(qint64(code.toDouble()));
    return reason.trimmed();
}

QString lines(int n) { return n == 1 ? QStringLiteral("1 line was") : QStringLiteral("%1 lines were").arg(n); }

} // namespace

DiscordRest::DiscordRest(const DiscordConfig& config, TickSource& ticks, TimerFactory& timers)
    : config_(config), ticks_(ticks), timers_(timers), limits_(ticks), pumpTimer_(timers.createTimer()),
      pauseTimer_(timers.createTimer()) {
    while (config_.api.endsWith(u'/')) config_.api.chop(1);
    pumpTimer_->setCallback([this] {
        pumpTimer_->stop();
        pump();
    });
    pauseTimer_->setInterval(kRefusedPauseMs);
    pauseTimer_->setCallback([this] {
        pauseTimer_->stop();
        paused_ = false;
        pump();
    });
    nonces_ = QRandomGenerator::global()->generate64() & 0xffffffffffull;
}

DiscordRest::~DiscordRest() {
    context_.disconnect();
    for (auto& [reply, deadline] : deadlines_) {
        QObject::disconnect(reply, nullptr, &context_, nullptr);
        reply->abort();
    }
}

QString DiscordRest::scrub(QString text) const {
    if (!config_.token.isEmpty()) text.replace(config_.token, QStringLiteral("[token]"));
    return text;
}

QString DiscordRest::route() const { return QStringLiteral("POST /channels/%1/messages").arg(config_.channelId); }

QNetworkReply* DiscordRest::request(const QByteArray& verb, const QString& path, const QByteArray& body) {
    QNetworkRequest request(QUrl(config_.api + path));
    request.setRawHeader("Authorization", "Bot " + config_.token.toUtf8());
    request.setRawHeader("User-Agent", "DiscordBot (talvoro, 2)");
    // A redirect could carry the Authorization header to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (verb == "GET") return net_.get(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return net_.sendCustomRequest(request, verb, body);
}

void DiscordRest::watch(QNetworkReply* reply, std::function<void(QNetworkReply*, const QByteArray&)> done) {
    std::unique_ptr<Timer> deadline = timers_.createTimer();
    deadline->setInterval(kRequestTimeoutMs);
    QPointer<QNetworkReply> guarded(reply);
    deadline->setCallback([this, guarded] {
        // Not from inside the timer's own call: aborting ends in finished, which drops the timer.
        QMetaObject::invokeMethod(&context_, [guarded] { if (guarded) guarded->abort(); }, Qt::QueuedConnection);
    });
    deadline->start();
    deadlines_[reply] = std::move(deadline);
    QObject::connect(reply, &QNetworkReply::readyRead, &context_, [reply] {
        if (reply->bytesAvailable() > kLongestAnswer) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &context_, [this, reply, done = std::move(done)] {
        deadlines_.erase(reply);
        const QByteArray body = reply->read(kLongestAnswer);
        reply->deleteLater();
        done(reply, body);
    });
}

void DiscordRest::fetchGateway(std::function<void(const GatewayAnswer&)> done) {
    QNetworkReply* reply = request("GET", QStringLiteral("/gateway/bot"), {});
    watch(reply, [this, done = std::move(done)](QNetworkReply* r, const QByteArray& body) {
        const int status = statusOf(r);
        limits_.observe(QStringLiteral("GET /gateway/bot"), status, [r](const QByteArray& n) { return r->rawHeader(n); },
                        body);
        GatewayAnswer answer;
        if (status == 200) {
            const QJsonObject o = QJsonDocument::fromJson(body).object();
            answer.url = jsonString(o, QLatin1StringView("url")).left(512);
            const QJsonObject limit = o.value(QLatin1StringView("session_start_limit")).toObject();
            if (limit.value(QLatin1StringView("remaining")).isDouble())
                answer.identifiesLeft = int(std::clamp(limit.value(QLatin1StringView("remaining")).toDouble(), 0.0, 1.0e6));
            answer.resetAfterMs = qint64(std::clamp(limit.value(QLatin1StringView("reset_after")).toDouble(), 0.0, 1.0e10));
            answer.ok = !answer.url.isEmpty();
            if (!answer.ok) answer.why = QStringLiteral("Discord's API gave no gateway address");
        } else if (status == 401) {
            answer.fatal = true;
            answer.why = QStringLiteral("Discord refused the bot's token (401 Unauthorized): check the token file");
        } else if (status == 0) {
            answer.why = QStringLiteral("Discord's API could not be reached: %1").arg(scrub(r->errorString()));
        } else {
            const QString reason = reasonOf(body);
            answer.why = QStringLiteral("Discord's API answered %1%2").arg(status).arg(reason.isEmpty() ? QString() : u' ' + scrub(reason));
        }
        done(answer);
    });
}

void DiscordRest::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    if (open) return;
    pumpTimer_->stop();
    pauseTimer_->stop();
    paused_ = false;
    if (posting_) {
        QNetworkReply* reply = posting_;
        posting_ = nullptr;
        deadlines_.erase(reply);
        QObject::disconnect(reply, nullptr, &context_, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    const int count = int(waiting_.size()) + (current_.text.isEmpty() ? 0 : std::max(1, current_.lines));
    waiting_.clear();
    current_ = {};
    if (count > 0) dropLines(count, QStringLiteral("the bridge to Discord stopped"));
    sayDropped();
}

void DiscordRest::send(const QStringList& lines) {
    for (const QString& line : lines) {
        if (!open_) dropLines(1, QStringLiteral("the bridge to Discord is not running"));
        else if (waiting_.size() >= kMostWaitingLines) dropLines(1, QStringLiteral("too many were waiting"));
        else waiting_.append(line);
    }
    pump();
}

void DiscordRest::pump() {
    if (!open_ || paused_ || posting_ || pumpTimer_->isActive()) return;
    if (current_.text.isEmpty()) {
        const qsizetype before = waiting_.size();
        current_.text = takeMessage(waiting_);
        if (current_.text.isEmpty()) return;
        current_.lines = int(before - waiting_.size());
        current_.nonce = QStringLiteral("t%1").arg(++nonces_, 12, 16, QLatin1Char('0'));
        current_.tries = 0;
    }
    const int wait = limits_.waitMs(route());
    if (wait > 0) {
        pumpTimer_->setInterval(wait);
        pumpTimer_->start();
        return;
    }
    post();
}

void DiscordRest::post() {
    const QJsonObject message{
        {QStringLiteral("content"), current_.text},
        {QStringLiteral("allowed_mentions"), QJsonObject{{QStringLiteral("parse"), QJsonArray{}}}},
        {QStringLiteral("nonce"), current_.nonce},
        {QStringLiteral("enforce_nonce"), true},
    };
    posting_ = request("POST", QStringLiteral("/channels/%1/messages").arg(config_.channelId),
                       QJsonDocument(message).toJson(QJsonDocument::Compact));
    watch(posting_, [this](QNetworkReply* reply, const QByteArray& body) { posted(reply, body); });
}

void DiscordRest::posted(QNetworkReply* reply, const QByteArray& body) {
    posting_ = nullptr;
    const int status = statusOf(reply);
    const bool limited =
        limits_.observe(route(), status, [reply](const QByteArray& n) { return reply->rawHeader(n); }, body);
    if (!open_) return;
    if (limited) {
        if (limits_.globalWait() && !globalSaid_ && note) {
            globalSaid_ = true;
            note(QStringLiteral("Discord is holding back all of the bot's requests for %1 s")
                     .arg((limits_.waitMs(route()) + 999) / 1000));
        }
        pump(); // waits out the limit on its timer
        return;
    }
    if (status >= 200 && status < 300) {
        sent_ += current_.lines;
        current_ = {};
        lastRefusal_ = 0;
        globalSaid_ = false;
        sayDropped();
        pump();
        return;
    }
    if (status == 401) {
        const QString why = QStringLiteral("Discord refused the bot's token (401 Unauthorized): check the token file");
        dropCurrent(why);
        setOpen(false);
        if (tokenRefused) tokenRefused(why);
        return;
    }
    if (status >= 400 && status < 500) {
        const QString reason = scrub(reasonOf(body));
        const QString why = QStringLiteral("Discord refused a message for channel %1: %2%3")
                                .arg(config_.channelId)
                                .arg(status)
                                .arg(reason.isEmpty() ? QString() : u' ' + reason);
        if (status != lastRefusal_ && note) note(why);
        lastRefusal_ = status;
        dropCurrent(QStringLiteral("Discord refused them (%1)").arg(status));
        if (status == 403 || status == 404) {
            // Refused requests count against the bot at Discord: wait before the next.
            paused_ = true;
            pauseTimer_->start();
            return;
        }
        pump();
        return;
    }
    retryLater(status == 0 ? QStringLiteral("Discord's API could not be reached")
                           : QStringLiteral("Discord's API answered %1").arg(status));
}

void DiscordRest::retryLater(const QString& why) {
    if (++current_.tries >= kMostTries) {
        dropCurrent(why);
        pump();
        return;
    }
    pumpTimer_->setInterval(1000 << current_.tries);
    pumpTimer_->start();
}

void DiscordRest::dropCurrent(const QString& why) {
    if (current_.text.isEmpty()) return;
    dropLines(std::max(1, current_.lines), why);
    current_ = {};
}

void DiscordRest::dropLines(int count, const QString& why) {
    dropped_ += count;
    if (unsaid_ == 0) firstWhy_ = why;
    unsaid_ += count;
}

void DiscordRest::sayDropped() {
    if (unsaid_ == 0) return;
    if (note) note(QStringLiteral("%1 not sent to Discord: %2").arg(lines(unsaid_), firstWhy_));
    unsaid_ = 0;
}

} // namespace talvoro::bridge
