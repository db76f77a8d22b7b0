#include "gateways.h"

namespace talvoro {

namespace {

QStringList range(const char* prefix, int first, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QLatin1String(prefix) + QString::number(first + i);
    return out;
}

} // namespace

const QList<Gateway>& gateways() {
    static const QList<Gateway> table = {
        {"useast.battle.net", range("63.240.202.", 120, 12)},
        {"uswest.battle.net", range("63.241.83.", 104, 12)},
        {"europe.battle.net", range("213.248.106.", 200, 4)},
        {"asia.battle.net", range("211.233.0.", 72, 13)},
    };
    return table;
}

QStringList gatewayEntries() {
    QStringList out;
    for (const Gateway& g : gateways()) {
        out << QLatin1String(g.host);
        out << g.addresses;
        out << QString();
    }
    return out;
}

} // namespace talvoro
