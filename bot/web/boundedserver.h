// The listening socket of the web console, with its limits: how many
// connections may be open, how large a request's head and body may be, how
// many header lines it may carry and how long it may take to arrive. Qt
// HttpServer parses the requests; each connection's RequestGuard only sees
// the same bytes first and cuts off a client that goes past a limit, before
// anything of it is buffered or parsed. A WebSocket upgrade leaves the guard
// behind: the WebSocket has limits of its own.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace talvoro::web {

struct Limits {
    int connections = 32;
    int headBytes = 8 * 1024;      // request line and headers
    int headerLines = 48;
    int bodyBytes = 16 * 1024;
    int requestMs = 10 * 1000;     // from the first byte of a request to its last
    int idleMs = 60 * 1000;        // a kept-alive connection with nothing to do
};

class BoundedServer : public QTcpServer {
    Q_OBJECT
public:
    explicit BoundedServer(Limits limits, QObject* parent = nullptr);
    int openConnections() const { return open_; }
    const Limits& limits() const { return limits_; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    friend class RequestGuard;
    Limits limits_;
    int open_ = 0;
};

class RequestGuard : public QObject {
    Q_OBJECT
public:
    RequestGuard(QTcpSocket* socket, BoundedServer* server);
    ~RequestGuard() override;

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
};

} // namespace talvoro::web
