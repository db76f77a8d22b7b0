// `talvoro --users list|add NAME RANK [FLAGS]|rem NAME|import FILE|export`:
// the keeper's who-is-who list managed from a shell, also while the robot
// runs (the robot notices the change and reloads).
#pragma once

#include "keeperstore.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace talvoro::store {

// args: what follows --users. Returns the exit status: 0 done, 1 done in
// part or refused (the reason on err), 2 wrong usage.
int runUsersCommand(const QStringList& args, const QString& home, QTextStream& out, QTextStream& err);

QString usersHelp();

// The line format of older robots, `name rank [flags]`, which export also
// writes; fields Talvoro adds follow as key=value with percent-encoded values
// (reason, channel, expires, by, at), so export -> import loses nothing.
QString formatUserLine(const UserEntry& entry);
// Nothing with `error` set when the line cannot be taken.
std::optional<UserEntry> parseUserLine(const QString& line, QString* error);

} // namespace talvoro::store
