// The listening socket of the web console, with its limits: how many
// connections may be open, how large a request's head and body may be, how
// many header lines it may carry and how long it may take to arrive. Qt
// HttpServer parses the requests; each connection's RequestGuard only sees
// the same bytes first and cuts off a client that goes past a limit, before
// anything of it is buffered or parsed. A WebSocket upgrade leaves the guard
// behind: the WebSocket has limits of its own.
//
// Idle connections must not lock the operator out. A new connection has a
// few seconds to send its first request line, and when the table is full the
// oldest connection that has not shown a live session makes room for the
// newcomer; only connections whose last request was signed in are never
// pushed out (the table stays bounded: with all of them signed in, a new
// connection is refused as before).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <functional>

class QTcpSocket;

namespace talvoro::web {

struct Limits {
    int connections = 32;
    int firstLineMs = 5 * 1000;    // from the connection to its first request line
    int headBytes = 8 * 1024;      // request line and headers
    int headerLines = 48;
    int bodyBytes = 16 * 1024;
    int requestMs = 10 * 1000;     // from the first byte of a request to its last
    int idleMs = 60 * 1000;        // a kept-alive connection with nothing to do
};

class RequestGuard;

class BoundedServer : public QTcpServer {
    Q_OBJECT
public:
    explicit BoundedServer(Limits limits, QObject* parent = nullptr);
    int openConnections() const { return open_; }
    const Limits& limits() const { return limits_; }

    // Whether a request's Cookie header carries a live session. Unset, no
    // connection counts as signed in.
    std::function<bool(const QByteArray& cookieHeader)> signedIn;

protected:
    void incomingConnection(qintptr handle) override;

private:
    friend class RequestGuard;
    // Closes the oldest connection not signed in; false when every one is.
    bool makeRoom();
    void forget(RequestGuard* guard);

    Limits limits_;
    int open_ = 0;
    QList<RequestGuard*> guards_; // oldest first
};

class RequestGuard : public QObject {
    Q_OBJECT
public:
    RequestGuard(QTcpSocket* socket, BoundedServer* server);
    ~RequestGuard() override;
    // The last complete request head carried a live session.
    bool signedIn() const { return signedIn_; }
    // Closed to make room: no longer counted.
    void pushOut();

private:
    void onReadyRead();
    void refuse(const char* status);
    void endHead();

    QTcpSocket* socket_;
    QPointer<BoundedServer> server_;
    const Limits limits_;
    QTimer timer_;
    enum class State { Head, Body, Upgraded, Refused } state_ = State::Head;
    QByteArray head_;        // the head seen so far (at most headBytes)
    qint64 bodyLeft_ = 0;
    bool firstLine_ = true;  // no request line has arrived yet
    bool signedIn_ = false;
};

} // namespace talvoro::web
