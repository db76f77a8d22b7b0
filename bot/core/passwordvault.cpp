#include "passwordvault.h"

#include <QDir>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro {

namespace {

constexpr int kKeyLen = 32;
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;

QString defaultKeyDir() {
    const QByteArray over = qgetenv("TALVORO_KEY_DIR");
    if (!over.isEmpty()) return QString::fromLocal8Bit(over);
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString base = xdg.isEmpty() ? QDir::homePath() + QStringLiteral("/.config")
                                       : QString::fromLocal8Bit(xdg);
    return base + QStringLiteral("/talvoro");
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

PasswordVault::PasswordVault(QString keyDir)
    : dir_(keyDir.isEmpty() ? defaultKeyDir() : std::move(keyDir)) {}

QString PasswordVault::keyFile() const { return dir_ + QStringLiteral("/password.key"); }

bool PasswordVault::isProtected(const QString& stored) {
    return stored.startsWith(QLatin1String(kPrefix));
}

bool PasswordVault::loadKey(bool create) {
    if (key_.size() == kKeyLen) return true;
    const QByteArray path = QFile::encodeName(keyFile());
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        const QByteArray dir = QFile::encodeName(dir_);
        if (!QDir().mkpath(dir_)) return false;
        ::chmod(dir.constData(), 0700);
        unsigned char fresh[kKeyLen];
        if (RAND_bytes(fresh, kKeyLen) != 1) return false;
        int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out >= 0) {
            const bool ok = ::write(out, fresh, kKeyLen) == kKeyLen;
            ::close(out);
            if (!ok) {
                ::unlink(path.constData());
                return false;
            }
        }
        // Another process may have made it first: read whichever key is there.
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    char buf[kKeyLen + 1];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got != kKeyLen) return false;
    key_ = QByteArray(buf, kKeyLen);
    return true;
}

std::optional<QString> PasswordVault::protect(const QString& password) {
    if (password.isEmpty()) return QString();
    if (!loadKey(true)) return std::nullopt;
    const QByteArray plain = password.toUtf8();
    QByteArray blob(kNonceLen + plain.size() + kTagLen, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data());
    if (RAND_bytes(nonce, kNonceLen) != 1) return std::nullopt;
    CipherCtx c;
    int len = 0;
    auto* outp = nonce + kNonceLen;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key_.constData()), nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, outp, &len,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, outp + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, outp + plain.size()) != 1)
        return std::nullopt;
    return QLatin1String(kPrefix) + QString::fromLatin1(blob.toBase64());
}

std::optional<QString> PasswordVault::reveal(const QString& stored) {
    if (!isProtected(stored)) return stored;
    const QByteArray blob = QByteArray::fromBase64(
        stored.mid(int(qstrlen(kPrefix))).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (blob.size() < kNonceLen + kTagLen || !loadKey(false)) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.constData());
    const int cipherLen = int(blob.size()) - kNonceLen - kTagLen;
    QByteArray plain(cipherLen, '\0');
    QByteArray tag = blob.right(kTagLen);
    CipherCtx c;
    int len = 0;
    auto* outp = reinterpret_cast<unsigned char*>(plain.data());
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key_.constData()), nonce) != 1 ||
        EVP_DecryptUpdate(c.ctx, outp, &len, nonce + kNonceLen, cipherLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, outp + len, &len) != 1)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

} // namespace talvoro
