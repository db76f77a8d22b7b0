// The web console: the robot's own HTTP server for a browser (and scripts).
// Serves the pages built into the program, a small JSON API under /api/ and
// the live console over a WebSocket (/api/live). Built by the programs beside
// the Robot when [Web] Listen= is set; it reaches the robot only through a
// RobotPort, the console feed and, when the keeper is on, its store.
#pragma once

#include "access.h"
#include "boundedserver.h"
#include "consolefeed.h"
#include "websettings.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>
#include <functional>
#include <memory>

class QWebSocket;

namespace talvoro {
class Console;
class RobotPort;
class TickSource;
namespace store {
class KeeperStore;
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
                 const QByteArray& body, const QHostAddress& from);

private:
    Reply api(const QByteArray& method, const QString& path, const QHash<QByteArray, QByteArray>& headers,
              const QByteArray& body, const QHostAddress& from);
    Reply keeperApi(const QString& path, const QJsonObject& input, bool post);
    Reply scriptsApi(const QString& path, const QJsonObject& input, bool post); // scriptsapi.cpp
    Reply staticFile(const QString& path);
    QJsonObject statusJson();
    void onNewWebSocket();
    void onLine(const ConsoleLine& line);
    void flush();
    void sendTo(QWebSocket* socket, const QByteArray& message);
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
    QJsonArray pending_;
    int skipped_ = 0;
    int dropped_ = 0;
    QTimer flushTimer_;
};

// One console line as the page gets it: {"n":7,"s":[["#ffff00","text"],...]}.
QJsonObject lineJson(const ConsoleLine& line);

} // namespace talvoro::web
