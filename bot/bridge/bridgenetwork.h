// One bridged network (IRC, Discord) as the bridge's shared rules see it: a
// small client that connects, says what it is given in the bridged channel
// and tells what it hears and how its link goes. Everything users care about
// (what is relayed, escaping, pacing, loops, who may command) lives once,
// in the rules above the networks; a network only speaks its protocol.
//
// Runs on the robot's one thread. Time comes from the injected timers.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <limits>

namespace talvoro::bridge {

enum class NetState { Off, Connecting, Up, Waiting, Refused };

// What a line the rules relay to a network is.
enum class LineKind {
    Talk,   // a chatter of the home channel (or of another bridged network)
    Emote,  // ... an emote (/me)
    Robot,  // the robot's own line: its answers, the keeper's announcements
    Joined, // a chatter came into the home channel ([IRC]/[Discord] Joins=True)
    Left,   // ... went
    Notice, // the bridge's own words: answers to !who and !seen, what was not relayed
};

// A line heard in the bridged channel, decoded once by the network.
struct RemoteLine {
    QString author;        // as shown there: Discord nickname, else global name, else user name; IRC nick
    QString authorId;      // the network's stable id: Discord's user id (authenticated by Discord);
                           // IRC: the nick (not an account, so never a source of rights)
    QString text;          // readable text: mentions, channel links, emoji, formatting codes already
                           // turned into words; attachments as their URLs; may hold line breaks
    bool emote = false;    // /me, CTCP ACTION
    bool fromSelf = false; // the bridge's own identity
    bool fromBot = false;  // another bot or a webhook: never relayed
};

class BridgeNetwork {
  public:
    virtual ~BridgeNetwork() = default;

    virtual QString name() const = 0; // "irc", "discord"
    // Starts connecting (and reconnecting with back-off after a drop) until stop().
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual NetState state() const = 0;
    // Where, for the front ends ("#example on irc.example.net:6697"); never a secret.
    virtual QString detail() const = 0;

    // Relayed lines for the bridged channel, already formatted and escaped
    // by the rules for this network (see escape()). The network may gather
    // a burst into fewer messages within its own limits and paces them
    // under the network's own rate limits; what it cannot send it drops
    // and counts in dropped().
    virtual void send(const QStringList& lines) = 0;
    // A line that cannot format, ping or inject anything on this network.
    virtual QString escape(const QString& text) const = 0;
    virtual qint64 dropped() const = 0;
    // One relayed line as this network shows it, `who` and `text` as they
    // came (escaped here). A network with its own way to show an emote or
    // a name (IRC's CTCP ACTION, Discord's markdown) overrides it; whatever
    // it adds must itself be safe, since send() sends it as it is.
    virtual QString frame(LineKind kind, const QString& who, const QString& text) const {
        switch (kind) {
        case LineKind::Talk: return QLatin1Char('<') + escape(who) + QStringLiteral("> ") + escape(text);
        case LineKind::Emote: return QStringLiteral("* ") + escape(who) + QLatin1Char(' ') + escape(text);
        case LineKind::Robot: return QStringLiteral("[robot] <") + escape(who) + QStringLiteral("> ") + escape(text);
        case LineKind::Joined: return QStringLiteral("-> ") + escape(who) + QStringLiteral(" joined");
        case LineKind::Left: return QStringLiteral("<- ") + escape(who) + QStringLiteral(" left");
        case LineKind::Notice: break;
        }
        return escape(text);
    }
    // How many more lines send() would take now (its outbox's free room): the
    // rules do not frame lines a full outbox would only drop, and count them
    // as not relayed themselves. The default never refuses.
    virtual int room() const { return std::numeric_limits<int>::max(); }
    // True when RemoteLine::authorId is vouched for by the network (Discord's
    // user id): only then may a keeper entry "NETWORK:ID" give it a rank.
    virtual bool idsAuthenticated() const { return false; }

    // Set by the rules.
    std::function<void(const RemoteLine&)> heard;
    std::function<void(const QString& who, bool joined)> presence; // joins and leaves of the bridged channel
    std::function<void(NetState state, const QString& why)> stateChanged;
    std::function<void(const QString& line)> note; // one console line of the network's own (no secrets)
};

} // namespace talvoro::bridge
