#include "qtbnetsocket.h"

#include <QTcpSocket>

namespace talvoro {

QtBnetSocket::~QtBnetSocket() {
    if (socket_) {
        QObject::disconnect(socket_, nullptr, nullptr, nullptr);
        delete socket_;
    }
}

bool QtBnetSocket::connectToHost(const QString& host, uint16_t port) {
    close();
    if (host.trimmed().isEmpty() || port == 0) return false;
    auto* s = new QTcpSocket();
    socket_ = s;
    QObject::connect(s, &QTcpSocket::connected, s, [this, s] {
        if (socket_ == s && events_.onConnect) events_.onConnect();
    });
    QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
        if (socket_ == s && events_.onDataArrival) events_.onDataArrival();
    });
    QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
        if (socket_ == s) finish(false, 0, QString());
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [this, s](QAbstractSocket::SocketError e) {
        if (socket_ != s) return;
        // Bytes that came with the peer's close are still handed on first.
        if (s->bytesAvailable() > 0 && events_.onDataArrival) events_.onDataArrival();
        if (socket_ != s) return;
        if (e == QAbstractSocket::RemoteHostClosedError)
            finish(false, 0, QString());
        else
            finish(true, int(e), s->errorString());
    });
    s->connectToHost(host, port);
    return true;
}

void QtBnetSocket::finish(bool byError, int code, const QString& description) {
    // Detach first: the handler usually closes the connection and may open a new one.
    QTcpSocket* s = socket_;
    socket_ = nullptr;
    if (s) {
        QObject::disconnect(s, nullptr, nullptr, nullptr);
        s->abort();
        s->deleteLater();
    }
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

QByteArray QtBnetSocket::readAll() { return socket_ ? socket_->readAll() : QByteArray(); }

void QtBnetSocket::close() {
    QTcpSocket* s = socket_;
    socket_ = nullptr;
    if (!s) return;
    QObject::disconnect(s, nullptr, nullptr, nullptr);
    s->flush(); // a refusal's last packet still leaves
    s->abort();
    s->deleteLater();
}

bool QtBnetSocket::isConnected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

} // namespace talvoro
