// The [Web] section of Config.ini: where the console listens. Read once by
// the programs before the robot is built, because the console has to see
// every line the robot writes from the first one on.
#pragma once

#include <QHostAddress>
#include <QString>

namespace talvoro::web {

struct WebSettings {
    QString listen;          // as written; "" = the console is off
    QHostAddress address;
    quint16 port = 0;
    bool secure = false;     // served through a TLS proxy: the cookie gets Secure
    QString error;           // why Listen= could not be used ("" = fine)

    bool enabled() const { return !listen.isEmpty() && error.isEmpty(); }
    bool loopback() const { return address.isLoopback(); }
};

// Parses "HOST:PORT" (IPv6 as "[::1]:8470"). Host names are refused: the
// operator says exactly which address is exposed.
WebSettings parseListen(const QString& listen);

// Reads [Web] Listen= and Secure= from <home>/Config.ini.
WebSettings readWebSettings(const QString& home);

} // namespace talvoro::web
