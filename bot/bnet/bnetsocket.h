// The transport of one connection index, seen as the robot's socket control:
// connect, write, read everything waiting, close, and four events delivered on
// the event loop. QtBnetSocket is the real one; tests script a fake.
#pragma once

#include "../core/linksettings.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace talvoro {

struct SocketEvents {
    std::function<void()> onConnect;
    std::function<void()> onDataArrival;
    std::function<void()> onClose; // the peer closed the connection
    std::function<void(int code, const QString& description)> onError;
    // The system gave the connection up: the server stopped answering for
    // this many seconds (unacknowledged data or keepalive probes). Without
    // a handler this comes as onError.
    std::function<void(int silentSeconds)> onNoAnswer;
};

class BnetSocket {
public:
    virtual ~BnetSocket() = default;
    virtual void setEvents(SocketEvents events) = 0;
    // Starts connecting; completion comes as onConnect, failure as onError.
    // Returns false when the request is refused at once (empty host, port 0);
    // no event follows then.
    virtual bool connectToHost(const QString& host, uint16_t port) = 0;
    // Writes every byte; false (nothing written) when not connected.
    virtual bool write(const QByteArray& bytes) = 0;
    virtual QByteArray readAll() = 0;
    // At most maxBytes of what is waiting; the rest stays for later reads.
    // A socket that cannot read in part hands over everything.
    virtual QByteArray read(qint64 maxBytes) {
        static_cast<void>(maxBytes);
        return readAll();
    }
    // Harmless when already closed; no event follows a close asked for here.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    // Keepalive and give-up times for the connections opened from now on.
    virtual void setLinkSettings(const LinkSettings& settings) { static_cast<void>(settings); }
};

} // namespace talvoro
