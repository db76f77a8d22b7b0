// The gateway's state machine: fetch the address, open, Hello, Identify or
// Resume, Ready, heartbeats with their ACKs watched, Reconnect and Invalid
// Session, back-off between attempts, and close codes that no new attempt
// can mend. It keeps the session id, the sequence and the resume address
// apart from any socket: the owner opens and closes sockets when asked and
// reports what they do, so a drop resumes instead of starting again.
//
// Runs on the robot's one thread; every wait is on the injected timers.
#pragma once

#include "../bridgenetwork.h"
#include "gatewayframe.h"

#include "clock.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace talvoro::bridge {

class GatewaySession {
public:
    // Between attempts: the robot's back-off (backoff.h).
    static constexpr int kReadyTimeoutMs = 30 * 1000;     // from opening to Ready or Resumed
    static constexpr int kShortestHeartbeatMs = 1000;     // a gateway's interval is held within these
    static constexpr int kLongestHeartbeatMs = 10 * 60 * 1000;

    struct Hooks {
        std::function<void()> fetchGateway;                 // GET /gateway/bot: answer with gatewayFound or gatewayFailed
        std::function<void(const QUrl& url)> open;          // open a socket there and report opened/received/closed
        std::function<void(const QByteArray& frame)> send;  // one text frame on the open socket
        std::function<void(int code)> close;                // close the socket and report nothing more of it;
                                                            // a code other than 1000 keeps the session resumable
        std::function<void(const GatewayFrame& frame)> dispatch; // every dispatch (op 0), after the session read its part
        std::function<void(NetState state, const QString& why)> stateChanged;
        std::function<void(const QString& line)> note;
    };

    // random: a fraction in [0, 1) for the first heartbeat and the waits
    // (default: the system's generator). secureOnly: only wss:// addresses.
    GatewaySession(QString token, int intents, TimerFactory& timers, Hooks hooks, bool secureOnly = true,
                   std::function<double()> random = {});
    ~GatewaySession();
    GatewaySession(const GatewaySession&) = delete;
    GatewaySession& operator=(const GatewaySession&) = delete;

    void start();
    void stop();
    // Stops for good (until the next start) with one line saying why.
    void refuse(const QString& why);
    NetState state() const;

    // What the owner reports.
    // identifiesLeft: session_start_limit.remaining (-1 unknown), resetAfterMs: its reset_after.
    void gatewayFound(const QString& url, int identifiesLeft = -1, qint64 resetAfterMs = 0);
    void gatewayFailed(const QString& why, bool fatal);
    void opened();
    void received(const QByteArray& text);
    void closed(int code, const QString& reason); // code 0: no close frame (lost, refused, timed out)

    QString sessionId() const { return sessionId_; }
    qint64 sequence() const { return seq_; }
    QString selfId() const { return selfId_; }
    QString selfName() const { return selfName_; }
    int heartbeatIntervalMs() const { return heartbeatMs_; }
    // A close code that another attempt cannot mend, with what it means ("" when it can).
    static QString fatalCloseText(int code);

private:
    enum class Phase { Idle, Fetching, Opening, Hello, Identifying, Resuming, Ready, Waiting, Refused };

    void connectNow();
    void openAt(const QString& url);
    void onHello(const QJsonValue& data);
    void onDispatch(const GatewayFrame& frame);
    void onHeartbeatTimer();
    void up(const QString& why);
    void lose(const QString& why, int closeCode, bool keepSession, int delayMs);
    void retryAfter(const QString& why);
    void waitThen(int delayMs, NetState shown, const QString& why);
    void dropSocket(int code);
    void setState(NetState state, const QString& why);
    bool hasSocket() const;
    bool resumable() const { return !sessionId_.isEmpty() && !resumeUrl_.isEmpty() && seq_ >= 0; }
    bool acceptable(const QUrl& url) const;
    QString scrub(QString text) const;
    double random();

    QString token_;
    int intents_;
    Hooks hooks_;
    bool secureOnly_;
    std::function<double()> random_;
    std::unique_ptr<Timer> heartbeat_;
    std::unique_ptr<Timer> wait_;
    std::unique_ptr<Timer> readyWatch_;
    std::unique_ptr<Timer> stable_;
    Phase phase_ = Phase::Idle;
    NetState shown_ = NetState::Off;
    int attempts_ = 0;
    int heartbeatMs_ = 0;
    bool firstBeat_ = false;
    bool acked_ = true;
    QString sessionId_;
    QString resumeUrl_;
    qint64 seq_ = -1;
    QString selfId_;
    QString selfName_;
};

} // namespace talvoro::bridge
