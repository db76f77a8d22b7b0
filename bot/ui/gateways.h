// The server list of the configuration dialog: four Battle.net gateways, each
// its host name, then its server addresses, then an empty entry.
#pragma once

#include <QStringList>

namespace talvoro {

struct Gateway {
    const char* host;
    QStringList addresses;
};

const QList<Gateway>& gateways();
// Every entry in list order (49 of them).
QStringList gatewayEntries();

} // namespace talvoro
