#include "access.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro::web {

namespace {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

QByteArray loadOrCreateToken(const QString& path, QString* error, bool* created) {
    if (created) *created = false;
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            *error = QStringLiteral("cannot create %1: %2").arg(path, systemError());
            return {};
        }
        quint32 words[8];
        QRandomGenerator::system()->fillRange(words);
        const QByteArray token =
            QByteArray(reinterpret_cast<const char*>(words), sizeof words).toBase64(
                QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QByteArray text = token + '\n';
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        if (!written) {
            ::unlink(name.constData());
            *error = QStringLiteral("cannot write %1").arg(path);
            return {};
        }
        if (created) *created = true;
        return token;
    }
    if (fd < 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemError());
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    const QByteArray token = n > 0 ? QByteArray(buffer, n).trimmed() : QByteArray();
    if (token.size() < 16) {
        *error = QStringLiteral("%1 holds no usable token (delete it to get a new one)").arg(path);
        return {};
    }
    return token;
}

bool sameSecret(const QByteArray& a, const QByteArray& b) {
    // Compare digests: equal lengths, and the time says nothing of the text.
    const QByteArray x = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray y = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i) diff |= uchar(x[i]) ^ uchar(y[i]);
    return diff == 0;
}

Access::Access(QByteArray token, TickSource& ticks) : token_(std::move(token)), ticks_(ticks) {}

QByteArray Access::randomText() {
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

Access::SignInResult Access::signIn(const QHostAddress& from, const QByteArray& token) {
    const uint32_t now = ticks_.tickCount();
    const QString key = from.toString();
    auto record = failures_.find(key);
    if (record != failures_.end()) {
        const uint32_t waited = ticksSince(now, record->last);
        if (waited < record->wait) return {SignIn::TooSoon, {}, record->wait - waited};
    }
    if (token_.isEmpty() || !sameSecret(token, token_)) {
        if (record == failures_.end()) {
            if (failures_.size() >= kMostAddresses) {
                // Forget the record that has been quiet longest.
                auto oldest = failures_.begin();
                for (auto it = failures_.begin(); it != failures_.end(); ++it)
                    if (ticksSince(now, it->last) > ticksSince(now, oldest->last)) oldest = it;
                failures_.erase(oldest);
            }
            record = failures_.insert(key, {});
        }
        record->count += 1;
        record->last = now;
        record->wait = std::min<uint32_t>(kLongestWaitMs, kFirstWaitMs << std::min(record->count - 1, 16));
        return {SignIn::Wrong, {}, record->wait};
    }
    failures_.remove(key);
    dropIdle(now);
    if (sessions_.size() >= kMostSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (ticksSince(now, it->lastUsed) > ticksSince(now, oldest->lastUsed)) oldest = it;
        sessions_.erase(oldest);
    }
    Session s{randomText(), randomText(), now};
    sessions_.insert(s.id, s);
    return {SignIn::Ok, s, 0};
}

void Access::dropIdle(uint32_t now) {
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = ticksSince(now, it->lastUsed) >= kSessionIdleMs ? sessions_.erase(it) : std::next(it);
}

std::optional<Access::Session> Access::session(const QByteArray& id) {
    if (id.isEmpty()) return std::nullopt;
    const uint32_t now = ticks_.tickCount();
    dropIdle(now);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    it->lastUsed = now;
    return *it;
}

void Access::signOut(const QByteArray& id) { sessions_.remove(id); }

bool Access::csrfMatches(const QByteArray& id, const QByteArray& csrf) {
    const std::optional<Session> s = session(id);
    return s && !csrf.isEmpty() && sameSecret(csrf, s->csrf);
}

} // namespace talvoro::web
