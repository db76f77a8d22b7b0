#include "qtbnetsocket.h"

#include <QTcpSocket>

#include <algorithm>

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace talvoro {

namespace {
constexpr qint64 kReadBuffer = 64 * 1024;
} // namespace

QtBnetSocket::QtBnetSocket() : socket_(new QTcpSocket()) {
    socket_->setReadBufferSize(kReadBuffer);
    QObject::connect(socket_, &QTcpSocket::connected, socket_, [this] {
        if (!live_ || resetting_) return;
        established_ = true;
        applyLinkSettings();
        if (events_.onConnect) events_.onConnect();
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
        if (live_ && !resetting_ && events_.onDataArrival) events_.onDataArrival();
    });
    QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [this] {
        if (live_ && !resetting_) ended(End::Closed, 0, QString());
    });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, socket_, [this](QAbstractSocket::SocketError e) {
        if (!live_ || resetting_) return;
        // Bytes that came with the peer's close are handed on first.
        if (socket_->bytesAvailable() > 0 && events_.onDataArrival) events_.onDataArrival();
        if (!live_) return;
        if (e == QAbstractSocket::RemoteHostClosedError)
            ended(End::Closed, 0, QString());
        else if (e == QAbstractSocket::SocketTimeoutError && established_)
            ended(End::NoAnswer, int(e), socket_->errorString());
        else
            ended(End::Failed, int(e), socket_->errorString());
    });
}

QtBnetSocket::~QtBnetSocket() {
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    socket_->abort();
    delete socket_;
}

void QtBnetSocket::reset() {
    resetting_ = true;
    socket_->abort();
    resetting_ = false;
}

bool QtBnetSocket::connectToHost(const QString& host, uint16_t port) {
    close();
    if (host.trimmed().isEmpty() || port == 0) return false;
    live_ = true;
    established_ = false;
    socket_->connectToHost(host, port);
    return true;
}

void QtBnetSocket::ended(End how, int code, const QString& description) {
    live_ = false;
    // Asked while the descriptor is still there.
    const int silent = how == End::NoAnswer ? silentSeconds() : 0;
    // Bytes not yet read stay readable for the close handler.
    leftover_ += socket_->readAll();
    reset();
    if (how == End::NoAnswer && events_.onNoAnswer) {
        events_.onNoAnswer(silent);
    } else if (how != End::Closed) {
        if (events_.onError) events_.onError(code, description);
    } else if (events_.onClose) {
        events_.onClose();
    }
}

void QtBnetSocket::applyLinkSettings() {
#ifdef __linux__
    const int fd = int(socket_->socketDescriptor());
    if (fd < 0) return;
    const int on = link_.keepAlive > 0 ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (on) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &link_.keepAlive, sizeof link_.keepAlive);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &link_.keepAliveInterval, sizeof link_.keepAliveInterval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &link_.keepAliveProbes, sizeof link_.keepAliveProbes);
    }
    // Sent data (a line, the robot's SID_NULL, a probe) left unanswered
    // this long ends the connection instead of the system's quarter hour.
    const unsigned giveUpMs = unsigned(link_.giveUpSeconds()) * 1000u;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &giveUpMs, sizeof giveUpMs);
#endif
}

int QtBnetSocket::silentSeconds() const {
#ifdef __linux__
    const int fd = int(socket_->socketDescriptor());
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        return int(std::min(info.tcpi_last_ack_recv, info.tcpi_last_data_recv) / 1000u);
#endif
    return link_.giveUpSeconds();
}

bool QtBnetSocket::write(const QByteArray& bytes) {
    if (!isConnected()) return false;
    return socket_->write(bytes) == bytes.size();
}

QByteArray QtBnetSocket::readAll() {
    QByteArray out;
    out.swap(leftover_);
    return socket_->isOpen() ? out + socket_->readAll() : out;
}

QByteArray QtBnetSocket::read(qint64 maxBytes) {
    if (!leftover_.isEmpty()) {
        const QByteArray out = leftover_.left(maxBytes);
        leftover_.remove(0, out.size());
        return out;
    }
    if (!socket_->isOpen()) return {}; // ended: only the leftover was still to read
    return socket_->read(maxBytes);
}

void QtBnetSocket::close() {
    leftover_.clear();
    const bool wasLive = live_;
    live_ = false;
    if (!wasLive && socket_->state() == QAbstractSocket::UnconnectedState) return;
    socket_->flush(); // a last packet still leaves
    reset();
}

bool QtBnetSocket::isConnected() const {
    return live_ && socket_->state() == QAbstractSocket::ConnectedState;
}

} // namespace talvoro
