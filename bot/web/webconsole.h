// The web console: the robot's own HTTP server for a browser (and scripts).
// Serves the pages built into the program, a JSON API under /api/ (the
// contract is docs/web-api.md) and the live console and roster over a
// WebSocket (/api/live). Built by the programs beside the Robot when [Web]
// Listen= is set; it reaches the robot only through a RobotPort, the console
// feed and, when the keeper is on, the keeper's two interfaces.
//
// The API is split by page: webconsole.cpp (sign-in, status, console, the
// robot's actions, the live socket), rosterapi.cpp, keeperapi.cpp,
// settingsapi.cpp, activityapi.cpp, fleetapi.cpp, communityapi.cpp (bridges,
// clan, friends) and scriptsapi.cpp.
#pragma once

#include "access.h"
#include "boundedserver.h"
#include "consolefeed.h"
#include "websettings.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>
#include <deque>
#include <functional>
#include <memory>

class QWebSocket;

namespace talvoro {
class Console;
class RobotPort;
class TickSource;
struct ChannelMember;
struct ChatEvent;
struct KeeperActionResult;
enum class LinkState;
namespace store {
class KeeperStore;
}
namespace keeper {
class Keeper;
}
} // namespace talvoro

namespace talvoro::web {

class HttpFront;

class WebConsole : public QObject {
    Q_OBJECT
public:
    struct Options {
        WebSettings settings;
        QString tokenFile;   // the access token's file (next to Config.ini)
        // The keeper's lists; null (or no function) = the keeper is off.
        std::function<store::KeeperStore*()> keeperStore;
        Limits limits;
        int mostWebSockets = 8;
        int frameBytes = 4096;            // largest WebSocket frame or message taken
        qint64 slowClientBytes = 1 << 20; // a watcher this far behind is dropped
        int flushMs = 100;                // live lines go out in batches this often
    };

    WebConsole(RobotPort& robot, ConsoleFeed& feed, Console& console, TickSource& ticks,
               Options options, QObject* parent = nullptr);
    ~WebConsole() override;

    // Reads or creates the token and listens; writes where on the console.
    // False (and the console says why) when it cannot.
    bool start();
    quint16 port() const;
    int watchers() const { return int(sockets_.size()); }
    // Watchers dropped for falling too far behind, since the start.
    int droppedWatchers() const { return dropped_; }

    // The handler for one parsed request (HttpFront calls it).
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    Reply handle(const QByteArray& method, const QString& path, const QHash<QByteArray, QByteArray>& headers,
                 const QByteArray& body, const QHostAddress& from, const QUrlQuery& query = {});

    // The answers to kicks, bans and unbans the console remembers for
    // /api/keeper/actions, at most this many.
    static constexpr int kKeptActions = 256;

private:
    class Watch;
    struct Action {
        QString action;
        QString target;
        bool pending = true;
        bool ok = false;
        QString result;
    };

    Reply api(const QByteArray& method, const QString& path, const QHash<QByteArray, QByteArray>& headers,
              const QByteArray& body, const QHostAddress& from, const QUrlQuery& query);
    Reply keeperApi(const QString& path, const QUrlQuery& query, const QJsonObject& input, bool post); // keeperapi.cpp
    Reply keeperLists(const QString& path, const QUrlQuery& query, store::KeeperStore& store);       // keeperapi.cpp
    Reply keeperCommand(const QString& path, const QJsonObject& input);                              // keeperapi.cpp
    Reply scriptsApi(const QString& path, const QJsonObject& input, bool post); // scriptsapi.cpp
    Reply settingsApi(const QJsonObject& input, bool post);                     // settingsapi.cpp
    Reply activityApi(const QUrlQuery& query, bool post);                       // activityapi.cpp
    Reply fleetApi(bool post);                                                  // fleetapi.cpp
    Reply bridgesApi(bool post);                                                // communityapi.cpp
    Reply communityApi(bool post);                                              // communityapi.cpp
    Reply personality(const QJsonObject& input);
    Reply staticFile(const QString& path);
    QByteArray statusText();
    // The roster as the pages get it, written straight into JSON text: the
    // Status page asks for it often and a channel holds up to 2,000 users
    // (rosterapi.cpp). `operators`, when given, counts the ops.
    void appendUser(QByteArray& out, const ChannelMember& member, keeper::Keeper* keeper, uint32_t now);
    QByteArray rosterText(int* operators = nullptr);
    QByteArray rosterMessage(bool full);
    void rememberAction(qint64 id, const QString& action, const QString& target);
    void onActionResult(const KeeperActionResult& result);
    void onLink(LinkState state);
    void onRosterEvent(const ChatEvent& event);
    void checkLists();
    void onNewWebSocket();
    void onNewLine();
    void wake();
    void flush();
    void sendTo(QWebSocket* socket, const QString& message);
    static QByteArray sessionCookie(const QHash<QByteArray, QByteArray>& headers);

    RobotPort& robot_;
    ConsoleFeed& feed_;
    Console& console_;
    TickSource& ticks_;
    Options options_;
    std::unique_ptr<Access> access_;
    std::unique_ptr<HttpFront> http_;
    BoundedServer* tcp_ = nullptr;
    QHash<QWebSocket*, QByteArray> sockets_; // watcher -> its session id
    quint64 sentThrough_ = 0;           // the last console line the watchers have
    int dropped_ = 0;
    QTimer flushTimer_;
    // The live roster: keys that came or changed, keys that left, or the
    // whole list (a new channel, or ranks and marks that may have moved).
    std::unique_ptr<Watch> watch_;
    QSet<QString> rosterSet_;
    QSet<QString> rosterGone_;
    QString rosterChannel_;             // as the server named it on entering
    bool rosterFull_ = false;
    QList<QJsonObject> messages_;       // action and link messages for the next batch
    QTimer listTimer_;                  // looks for changed ranks and marks while someone watches
    const keeper::Keeper* listKeeper_ = nullptr;
    quint64 listGeneration_ = 0;
    QHash<qint64, Action> actions_;     // the kicks and bans sent from here and their answers
    QList<qint64> actionOrder_;
};

// One console line as the page gets it: {"n":7,"s":[["#ffff00","text"],...]}.
QJsonObject lineJson(const ConsoleLine& line);


} // namespace talvoro::web
