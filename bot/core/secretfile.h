// A secret the robot keeps in a file of its home rather than in Config.ini
// (a server password, a bot token): the file's first line, in clear or in
// the password vault's protected form. A file that the group or others may
// read (or write) is refused: the secret may already have leaked, and the
// operator should know before the robot uses it. No error text ever holds
// the secret.
#pragma once

#include <QString>
#include <optional>

namespace talvoro {

class PasswordVault;

// `setting` names the key for the error lines ("[Discord] TokenFile").
// `file` is relative to `home` unless absolute. `vault` opens a protected
// value; null refuses one.
std::optional<QString> readSecretFile(const QString& home, const QString& file, const QString& setting,
                                      PasswordVault* vault, QString* error);

} // namespace talvoro
