// The `[Keeper] Database=` address of a PostgreSQL server:
//   postgresql://user@host:port/database
//   postgresql://user@/database?host=/run/postgresql   (a Unix socket folder)
// A password in the address is refused: it belongs in PasswordFile, so it is
// never in Config.ini in the clear nor in a console line. Only a few libpq
// options are taken, each checked, so the address cannot smuggle others in.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace talvoro::store {

struct PgAddress {
    QString user;
    QString host;        // a name, an address, or a socket folder (starts with '/'); "" = libpq's default socket
    int port = 5432;
    QString database;
    QStringList options; // "name=value" libpq options (sslmode, connect_timeout, ...)

    // The address without any secret, for console lines.
    QString display() const;
    bool isSocket() const { return host.isEmpty() || host.startsWith('/'); }
};

bool isPgAddress(const QString& text); // starts with postgresql:// or postgres://

// Nothing with `error` set when the address cannot be used.
std::optional<PgAddress> parsePgAddress(const QString& text, QString* error);

} // namespace talvoro::store
