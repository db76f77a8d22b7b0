// The IRC side of the bridge: a small client of our own on Qt's sockets
// (TLS through QSslSocket unless TLS=False) that registers (CAP negotiation,
// SASL PLAIN when a password is set and the server offers it, else PASS),
// joins one channel, answers PING, tries Nick_, Nick__ ... when the nick is
// taken, rejoins after a kick and connects again after a drop with the
// robot's back-off. Lines are read once by the bounded parser
// (ircmessage.h); what it hears in the channel goes up with formatting
// stripped, and what it is given goes out as one PRIVMSG per line within
// the server's 512 bytes, paced so the server never throttles it.
//
// Runs on the event loop; time from the injected timers and tick source.
#pragma once

#include "bridgenetwork.h"
#include "ircmessage.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

class QSslSocket;

namespace talvoro {
class TickSource;
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::bridge::irc {

struct IrcConfig {
    QString host;
    quint16 port = 6697;
    bool tls = true;
    QString nick = QStringLiteral("talvoro");
    QString channel;       // "#example"
    QString password;      // SASL PLAIN or PASS; "" = none. Never shown.
    QString realName = QStringLiteral("Talvoro bridge");
    // Lines sent at once before the pacing starts, and the pace after that.
    int burst = 5;
    int lineMs = 1000;
    int queueLimit = 100;  // lines waiting to be sent; more are dropped and counted
};

class IrcNetwork : public QObject, public BridgeNetwork {
  public:
    // random: a fraction in [0, 1) for the back-off's jitter (default: the system's).
    IrcNetwork(IrcConfig config, TimerFactory& timers, TickSource& ticks, std::function<double()> random = {});
    ~IrcNetwork() override;

    QString name() const override { return QStringLiteral("irc"); }
    void start() override;
    void stop() override;
    NetState state() const override { return state_; }
    QString detail() const override;
    void send(const QStringList& lines) override;
    QString escape(const QString& text) const override;
    QString frame(LineKind kind, const QString& who, const QString& text) const override;
    qint64 dropped() const override { return dropped_; }
    int room() const override { return joined_ ? std::max(0, config_.queueLimit - int(outbox_.size())) : 0; }

    // For tests and the console.
    QString nick() const { return nick_; }
    bool joined() const { return joined_; }
    int attempts() const { return attempts_; }

    // Silence before the client asks with a PING, and before it gives the link up.
    static constexpr int kQuietMs = 120 * 1000;
    static constexpr int kDeadMs = 240 * 1000;
    static constexpr int kLinesPerTurn = 200;

  private:
    enum class Stage { Idle, Connecting, Capabilities, Sasl, Registering, Registered };

    void connectNow();
    void connected();
    void readable();
    void drain();
    void lost(const QString& why);
    void handle(const IrcMessage& m);
    void capabilities(const IrcMessage& m);
    void register_(bool sasl);
    void endCapabilities();
    void authenticate(const IrcMessage& m);
    void refuse(const QString& why);
    void nickTaken();
    void joinChannel();
    void scheduleRejoin(const QString& why);
    void privmsg(const IrcMessage& m);
    void setState(NetState state, const QString& why = {});
    void writeLine(const QByteArray& line); // no CR LF; at most 510 bytes
    void pump();
    int messageRoom() const;
    QByteArray encode(const QString& text) const { return text.toUtf8(); }
    bool isChannel(const QByteArray& target) const;
    bool isMe(const QByteArray& nick) const;
    void watch();

    IrcConfig config_;
    TimerFactory& timers_;
    TickSource& ticks_;
    std::function<double()> random_;
    std::unique_ptr<QSslSocket> socket_;
    IrcLineReader reader_;
    std::unique_ptr<Timer> retry_;   // the back-off's wait
    std::unique_ptr<Timer> stable_;  // a link up this long starts the series again
    std::unique_ptr<Timer> capWait_; // a server that does not answer CAP LS
    std::unique_ptr<Timer> rejoin_;
    std::unique_ptr<Timer> pace_;
    std::unique_ptr<Timer> watch_;   // the link's liveness, and a connect that hangs
    std::unique_ptr<Timer> more_;    // the lines left over from a large read
    bool running_ = false;
    Stage stage_ = Stage::Idle;
    NetState state_ = NetState::Off;
    QString nick_;
    int nickTry_ = 0;
    bool joined_ = false;
    int attempts_ = 0;
    int rejoins_ = 0;
    QSet<QByteArray> capsOffered_;
    bool capsDone_ = false;
    uint32_t heardAt_ = 0;
    uint32_t connectAt_ = 0;
    bool pinged_ = false;
    QByteArray ownPrefix_;             // nick!user@host as the server shows us; "" until joined
    std::deque<QByteArray> outbox_;   // PRIVMSG lines waiting for the pace
    int credit_ = 0;                   // lines that may go now
    uint32_t creditAt_ = 0;
    QSet<QByteArray> members_;         // the channel's nicks, folded
    qint64 dropped_ = 0;
};

} // namespace talvoro::bridge::irc
