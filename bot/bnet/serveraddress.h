// The [Talvoro] Server value as a connect target: "host" uses the Battle.net
// port 6112, "host:port" (or "[v6-address]:port") the port given.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace talvoro {

struct ServerAddress {
    static constexpr uint16_t DefaultPort = 6112;
    QString host;
    uint16_t port = DefaultPort; // 0 when the value's port is not a number from 1 to 65535

    static ServerAddress parse(const QByteArray& server);
};

} // namespace talvoro
