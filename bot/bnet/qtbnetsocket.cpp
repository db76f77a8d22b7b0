#include "qtbnetsocket.h"

#include <QTcpSocket>

namespace talvoro {

namespace {
constexpr qint64 kReadBuffer = 64 * 1024;
} // namespace

QtBnetSocket::QtBnetSocket() : socket_(new QTcpSocket()) {
    socket_->setReadBufferSize(kReadBuffer);
    QObject::connect(socket_, &QTcpSocket::connected, socket_, [this] {
        if (live_ && !resetting_ && events_.onConnect) events_.onConnect();
    });
    QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
        if (live_ && !resetting_ && events_.onDataArrival) events_.onDataArrival();
    });
    QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [this] {
        if (live_ && !resetting_) ended(false, 0, QString());
    });
    QObject::connect(socket_, &QTcpSocket::errorOccurred, socket_, [this](QAbstractSocket::SocketError e) {
        if (!live_ || resetting_) return;
        // Bytes that came with the peer's close are handed on first.
        if (socket_->bytesAvailable() > 0 && events_.onDataArrival) events_.onDataArrival();
        if (!live_) return;
        if (e == QAbstractSocket::RemoteHostClosedError)
            ended(false, 0, QString());
        else
            ended(true, int(e), socket_->errorString());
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
    socket_->connectToHost(host, port);
    return true;
}

void QtBnetSocket::ended(bool byError, int code, const QString& description) {
    live_ = false;
    // Bytes not yet read stay readable for the close handler.
    leftover_ += socket_->readAll();
    reset();
    if (byError) {
        if (events_.onError) events_.onError(code, description);
    } else if (events_.onClose) {
        events_.onClose();
    }
}

bool QtBnetSocket::write(const QByteArray& bytes) {
    if (!isConnected()) return false;
    return socket_->write(bytes) == bytes.size();
}

QByteArray QtBnetSocket::readAll() {
    QByteArray out;
    out.swap(leftover_);
    return out + socket_->readAll();
}

QByteArray QtBnetSocket::read(qint64 maxBytes) {
    if (!leftover_.isEmpty()) {
        const QByteArray out = leftover_.left(maxBytes);
        leftover_.remove(0, out.size());
        return out;
    }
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
