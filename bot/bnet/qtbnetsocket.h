// BnetSocket on QTcpSocket. Each connect gets a fresh QTcpSocket so that no
// signal of an earlier connection can reach the handlers of a later one; of
// the close and error signals only the first one per connection is passed on.
#pragma once

#include "bnetsocket.h"

class QTcpSocket;

namespace talvoro {

class QtBnetSocket : public BnetSocket {
public:
    QtBnetSocket() = default;
    ~QtBnetSocket() override;
    QtBnetSocket(const QtBnetSocket&) = delete;
    QtBnetSocket& operator=(const QtBnetSocket&) = delete;

    void setEvents(SocketEvents events) override { events_ = std::move(events); }
    bool connectToHost(const QString& host, uint16_t port) override;
    bool write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    void close() override;
    bool isConnected() const override;

private:
    void finish(bool byError, int code, const QString& description);

    SocketEvents events_;
    QTcpSocket* socket_ = nullptr; // the current connection's socket, or none
};

} // namespace talvoro
