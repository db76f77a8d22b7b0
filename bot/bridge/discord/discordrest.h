// Discord's REST API as the bridge uses it: GET /gateway/bot for the
// gateway's address, and POST /channels/{id}/messages for what is relayed,
// one request at a time so messages keep their order. Lines waiting while a
// request is out are gathered into messages of at most 2,000 characters; the
// rate-limit headers and 429s are honoured per route (RateLimits); a message
// goes with a nonce Discord enforces, so a retry after a lost answer cannot
// post it twice. Nothing relayed can ping: allowed_mentions parses nothing.
// The token goes in the Authorization header only, and no answer's text
// reaches a note with it.
//
// Owned by the Discord network; runs on the robot's one thread.
#pragma once

#include "discordconfig.h"
#include "ratelimits.h"

#include "clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QNetworkReply;

namespace talvoro::bridge {

struct GatewayAnswer {
    bool ok = false;
    bool fatal = false;       // the token was refused: another try cannot mend it
    QString url;              // the gateway's address
    int identifiesLeft = -1;  // session_start_limit.remaining; -1 unknown
    qint64 resetAfterMs = 0;  // session_start_limit.reset_after
    QString why;              // when not ok
};

class DiscordRest {
public:
    static constexpr int kMostWaitingLines = 500;    // past this, lines are dropped and counted
    static constexpr int kRequestTimeoutMs = 30 * 1000;
    static constexpr int kMostTries = 3;             // for a message whose answer never came or was a 5xx
    static constexpr int kRefusedPauseMs = 60 * 1000; // after a 403/404: Discord counts refused requests
    static constexpr qint64 kLongestAnswer = 256 * 1024;

    DiscordRest(const DiscordConfig& config, TickSource& ticks, TimerFactory& timers);
    ~DiscordRest();
    DiscordRest(const DiscordRest&) = delete;
    DiscordRest& operator=(const DiscordRest&) = delete;

    void fetchGateway(std::function<void(const GatewayAnswer&)> done);
    // Sending on or off. Off drops what waits (counted, said once).
    void setOpen(bool open);
    void send(const QStringList& lines);
    qint64 dropped() const { return dropped_; }
    qint64 sent() const { return sent_; } // lines Discord took
    int waiting() const { return int(waiting_.size()); }
    bool posting() const { return posting_; } // a message request is out

    std::function<void(const QString& line)> note;
    std::function<void(const QString& why)> tokenRefused; // 401: the bridge stops

private:
    struct Message {
        QString text;
        int lines = 0;
        QString nonce;
        int tries = 0;
    };
    QNetworkReply* request(const QByteArray& verb, const QString& path, const QByteArray& body);
    void watch(QNetworkReply* reply, std::function<void(QNetworkReply*, const QByteArray&)> done);
    void pump();
    void post();
    void posted(QNetworkReply* reply, const QByteArray& body);
    void retryLater(const QString& why);
    void dropCurrent(const QString& why);
    void dropLines(int count, const QString& why);
    void sayDropped();
    QString scrub(QString text) const;
    QString route() const;

    DiscordConfig config_;
    TickSource& ticks_;
    TimerFactory& timers_;
    QNetworkAccessManager net_;
    RateLimits limits_;
    std::unique_ptr<Timer> pumpTimer_;
    std::unique_ptr<Timer> pauseTimer_;
    QObject context_;
    std::map<QNetworkReply*, std::unique_ptr<Timer>> deadlines_;
    QPointer<QNetworkReply> posting_;
    QStringList waiting_;
    Message current_;
    bool open_ = false;
    bool paused_ = false;
    qint64 dropped_ = 0;
    qint64 sent_ = 0;
    int unsaid_ = 0;         // dropped since the last time it was said
    QString firstWhy_;       // why the first of those went
    int lastRefusal_ = 0;    // the last refusal's status, said once until a message goes through
    bool globalSaid_ = false;
    quint64 nonces_ = 0;
};

} // namespace talvoro::bridge
