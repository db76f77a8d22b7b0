// Keeps the account password out of Config.ini in clear text: the stored form
// is "tvpw1:" + base64(nonce | AES-256-GCM ciphertext | tag) under a per-user
// key file (32 random bytes, mode 0600). A stored value without the prefix is
// clear text written by hand and is used as it is.
#pragma once

#include <QString>
#include <optional>

namespace talvoro {

class PasswordVault {
public:
    // keyDir empty: $TALVORO_KEY_DIR when set, else $XDG_CONFIG_HOME/talvoro,
    // else ~/.config/talvoro.
    explicit PasswordVault(QString keyDir = {});

    // The stored form of a password; "" stays "". Nothing when no key can be
    // made or read (the password must then not be stored at all).
    std::optional<QString> protect(const QString& password);

    // The password of a stored value: clear text as it is, a protected value
    // opened. Nothing when a protected value cannot be opened (other key,
    // damaged text).
    std::optional<QString> reveal(const QString& stored);

    static bool isProtected(const QString& stored);
    QString keyFile() const;

    static constexpr const char* kPrefix = "tvpw1:";

private:
    bool loadKey(bool create);

    QString dir_;
    QByteArray key_;
};

} // namespace talvoro
