#include "boundedserver.h"

#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

namespace talvoro::web {

BoundedServer::BoundedServer(Limits limits, QObject* parent) : QTcpServer(parent), limits_(limits) {}

void BoundedServer::incomingConnection(qintptr handle) {
    auto* socket = new QTcpSocket();
    if (!socket->setSocketDescriptor(handle)) {
        delete socket;
        return;
    }
    if (open_ >= limits_.connections && !makeRoom()) {
        socket->abort();
        delete socket;
        return;
    }
    // The head is cut off at headBytes anyway; never buffer much more.
    socket->setReadBufferSize(std::max(limits_.headBytes, limits_.bodyBytes) + 4096);
    // A child of the socket: it goes when the socket goes, whoever owns it then.
    new RequestGuard(socket, this);
    addPendingConnection(socket);
}

bool BoundedServer::makeRoom() {
    const auto oldest = std::find_if(guards_.cbegin(), guards_.cend(),
                                     [](const RequestGuard* g) { return !g->signedIn(); });
    if (oldest == guards_.cend()) return false;
    (*oldest)->pushOut();
    return true;
}

void BoundedServer::forget(RequestGuard* guard) {
    if (guards_.removeOne(guard)) --open_;
}

RequestGuard::RequestGuard(QTcpSocket* socket, BoundedServer* server)
    : QObject(socket), socket_(socket), server_(server), limits_(server->limits()) {
    ++server_->open_;
    server_->guards_.append(this);
    // Connected before the HTTP server's own handler, so it runs first.
    connect(socket_, &QTcpSocket::readyRead, this, &RequestGuard::onReadyRead);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (state_ != State::Upgraded) socket_->abort();
    });
    timer_.start(limits_.firstLineMs);
}

RequestGuard::~RequestGuard() {
    // The server may have gone first when the program ends.
    if (server_) server_->forget(this);
}

void RequestGuard::pushOut() {
    server_->forget(this);
    state_ = State::Refused;
    timer_.stop();
    socket_->abort(); // the HTTP server deletes it (and this guard) once it is closed
}

void RequestGuard::refuse(const char* status) {
    state_ = State::Refused;
    timer_.stop();
    socket_->readAll(); // nothing of it reaches the parser
    socket_->write(QByteArray("HTTP/1.1 ") + status +
                   "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    socket_->disconnectFromHost();
}

void RequestGuard::onReadyRead() {
    if (state_ == State::Upgraded) return;
    if (state_ == State::Refused) {
        socket_->readAll();
        return;
    }
    const QByteArray chunk = socket_->peek(socket_->bytesAvailable());
    qsizetype at = 0;
    while (at < chunk.size() && state_ != State::Refused && state_ != State::Upgraded) {
        if (state_ == State::Body) {
            const qint64 take = std::min<qint64>(bodyLeft_, chunk.size() - at);
            bodyLeft_ -= take;
            at += take;
            if (bodyLeft_ == 0) {
                state_ = State::Head;
                timer_.start(limits_.idleMs);
            }
            continue;
        }
        // The head: collect up to its blank line, never more than the limit.
        // The first request's clock starts once its request line is in: a
        // connection that says nothing is gone after firstLineMs.
        if (head_.isEmpty() && !firstLine_) timer_.start(limits_.requestMs);
        const qsizetype before = head_.size();
        head_ += chunk.mid(at, limits_.headBytes + 1 - before);
        if (firstLine_ && head_.contains('\n')) {
            firstLine_ = false;
            timer_.start(limits_.requestMs);
        }
        const qsizetype blank = head_.indexOf("\r\n\r\n", std::max<qsizetype>(before - 3, 0));
        if (blank < 0) {
            if (head_.size() > limits_.headBytes || head_.count('\n') > limits_.headerLines)
                return refuse("431 Request Header Fields Too Large");
            at += head_.size() - before;
            continue;
        }
        head_.truncate(blank + 4);
        at += head_.size() - before;
        endHead();
    }
}

void RequestGuard::endHead() {
    if (head_.count('\n') > limits_.headerLines + 1) return refuse("431 Request Header Fields Too Large");
    qint64 length = 0;
    bool upgrade = false;
    QByteArray cookies;
    const QList<QByteArray> lines = head_.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0) return refuse("400 Bad Request");
        } else if (name == "transfer-encoding") {
            return refuse("411 Length Required");
        } else if (name == "upgrade" && value.compare("websocket", Qt::CaseInsensitive) == 0) {
            upgrade = true;
        } else if (name == "cookie") {
            cookies += (cookies.isEmpty() ? "" : "; ") + value;
        }
    }
    signedIn_ = server_ && server_->signedIn && !cookies.isEmpty() && server_->signedIn(cookies);
    if (length > limits_.bodyBytes) return refuse("413 Content Too Large");
    head_.clear();
    if (upgrade) {
        state_ = State::Upgraded;
        timer_.stop();
        return;
    }
    bodyLeft_ = length;
    state_ = length > 0 ? State::Body : State::Head;
    timer_.start(length > 0 ? limits_.requestMs : limits_.idleMs);
}

} // namespace talvoro::web
