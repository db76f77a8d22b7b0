#include "serveraddress.h"

namespace talvoro {

namespace {

uint16_t parsePort(const QByteArray& text) {
    bool ok = false;
    const uint v = text.toUInt(&ok, 10);
    if (!ok || v == 0 || v > 65535 || text.startsWith('+')) return 0;
    return uint16_t(v);
}

} // namespace

ServerAddress ServerAddress::parse(const QByteArray& server) {
    const QByteArray value = server.trimmed();
    ServerAddress a;
    if (value.startsWith('[')) {
        const qsizetype close = value.indexOf(']');
        if (close < 0) {
            a.host = QString::fromLatin1(value);
            return a;
        }
        a.host = QString::fromLatin1(value.mid(1, close - 1));
        const QByteArray rest = value.mid(close + 1);
        if (rest.startsWith(':')) a.port = parsePort(rest.mid(1));
        else if (!rest.isEmpty()) a.port = 0;
        return a;
    }
    if (value.count(':') == 1) { // more than one colon is a bare IPv6 address
        const qsizetype colon = value.indexOf(':');
        a.host = QString::fromLatin1(value.left(colon));
        a.port = parsePort(value.mid(colon + 1));
        return a;
    }
    a.host = QString::fromLatin1(value);
    return a;
}

} // namespace talvoro
