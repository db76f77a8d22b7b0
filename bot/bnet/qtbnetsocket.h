// BnetSocket on one QTcpSocket, reused from connection to connection and
// never deleted inside one of its own signals (a handler may close or reopen
// the connection from any event). Of the close and error signals only the
// first one per connection is passed on; nothing is passed on for a close
// asked for here. The socket buffers a bounded amount, so a flood waits in
// the kernel (and slows the sender down) instead of in the robot's memory.
// A connected socket probes a quiet link and gives up on one whose server
// stopped answering (TCP keepalive and TCP_USER_TIMEOUT).
#pragma once

#include "bnetsocket.h"

class QTcpSocket;

namespace talvoro {

class QtBnetSocket : public BnetSocket {
public:
    QtBnetSocket();
    ~QtBnetSocket() override;
    QtBnetSocket(const QtBnetSocket&) = delete;
    QtBnetSocket& operator=(const QtBnetSocket&) = delete;

    void setEvents(SocketEvents events) override { events_ = std::move(events); }
    bool connectToHost(const QString& host, uint16_t port) override;
    bool write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    QByteArray read(qint64 maxBytes) override;
    void close() override;
    bool isConnected() const override;
    void setLinkSettings(const LinkSettings& settings) override { link_ = settings; }

private:
    enum class End { Closed, Failed, NoAnswer };
    void reset();
    void ended(End how, int code, const QString& description);
    // Keepalive and the give-up time on the connected socket (Linux).
    void applyLinkSettings();
    // Seconds since the server last sent data or an acknowledgement.
    int silentSeconds() const;

    SocketEvents events_;
    QTcpSocket* socket_;
    bool live_ = false;     // a connection of ours is under way or up
    bool resetting_ = false; // signals raised by our own abort are not events
    QByteArray leftover_;    // what the peer sent before it closed, still to be read
    bool established_ = false; // this connection got as far as connected
    LinkSettings link_;
};

} // namespace talvoro
