#include "pgaddress.h"

#include <QRegularExpression>
#include <QUrl>

namespace talvoro::store {

namespace {

QString decode(const QString& s) { return QUrl::fromPercentEncoding(s.toUtf8()); }

// Plain words and paths only: the driver joins options into one libpq
// connection string, where a space or quote would start another option.
bool safeValue(const QString& v) {
    static const QRegularExpression ok(QStringLiteral("^[A-Za-z0-9_./-]{1,200}$"));
    return ok.match(v).hasMatch();
}

} // namespace

bool isPgAddress(const QString& text) {
    const QString t = text.trimmed();
    return t.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || t.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString PgAddress::display() const {
    QString s = QStringLiteral("postgresql://");
    if (!user.isEmpty()) s += user + '@';
    if (!isSocket()) s += host + (port != 5432 ? ':' + QString::number(port) : QString());
    s += '/' + database;
    if (isSocket() && !host.isEmpty()) s += QStringLiteral("?host=") + host;
    if (isSocket() && port != 5432) s += (host.isEmpty() ? '?' : '&') + QStringLiteral("port=%1").arg(port);
    return s;
}

std::optional<PgAddress> parsePgAddress(const QString& text, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<PgAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    static const QRegularExpression re(QStringLiteral(
        "^postgres(?:ql)?://(?:([^@/?]*)@)?(\\[[0-9A-Fa-f:.]+\\]|[^/:?]*)(?::([0-9]{1,5}))?(?:/([^?]*))?(?:\\?(.*))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return fail(QStringLiteral("not a postgresql://user@host:port/database address"));
    PgAddress a;
    const QString userInfo = m.captured(1);
    if (userInfo.contains(':'))
        return fail(QStringLiteral("the address holds a password; put it in [Keeper] PasswordFile instead"));
    a.user = decode(userInfo);
    a.host = decode(m.captured(2));
    if (a.host.startsWith('[')) a.host = a.host.mid(1, a.host.size() - 2);
    if (!m.captured(3).isEmpty()) a.port = m.captured(3).toInt();
    a.database = decode(m.captured(4));
    const QString query = m.captured(5);
    for (const QString& pair : query.split('&', Qt::SkipEmptyParts)) {
        const int eq = pair.indexOf('=');
        const QString key = decode(pair.left(eq)).toLower();
        const QString value = eq < 0 ? QString() : decode(pair.mid(eq + 1));
        if (key == QLatin1String("host")) {
            a.host = value;
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            a.port = value.toInt(&ok);
            if (!ok) return fail(QStringLiteral("port is not a number"));
        } else if (key == QLatin1String("password")) {
            return fail(QStringLiteral("the address holds a password; put it in [Keeper] PasswordFile instead"));
        } else if (key == QLatin1String("sslmode") || key == QLatin1String("connect_timeout")
                   || key == QLatin1String("application_name") || key == QLatin1String("sslrootcert")
                   || key == QLatin1String("target_session_attrs")) {
            if (!safeValue(value)) return fail(QStringLiteral("the value of %1 is not allowed").arg(key));
            a.options << key + '=' + value;
        } else {
            return fail(QStringLiteral("unknown address option %1").arg(key));
        }
    }
    if (a.port < 1 || a.port > 65535) return fail(QStringLiteral("port out of range"));
    if (a.user.isEmpty()) return fail(QStringLiteral("the address names no user (postgresql://user@host/database)"));
    if (a.database.isEmpty() || a.database.contains('/'))
        return fail(QStringLiteral("the address names no database (postgresql://user@host/database)"));
    QString hostWord = a.host;
    if (!a.host.isEmpty() && !a.host.startsWith('/') && !safeValue(hostWord.replace(':', '.')))
        return fail(QStringLiteral("the host name is not allowed"));
    if (a.host.startsWith('/') && !safeValue(a.host))
        return fail(QStringLiteral("the socket folder is not allowed"));
    return a;
}

} // namespace talvoro::store
