#include "websettings.h"

#include "profile.h"

namespace talvoro::web {

WebSettings parseListen(const QString& listen) {
    WebSettings s;
    s.listen = listen.trimmed();
    if (s.listen.isEmpty()) return s;
    const qsizetype colon = s.listen.lastIndexOf(QLatin1Char(':'));
    QString host = colon > 0 ? s.listen.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = colon > 0 ? s.listen.mid(colon + 1).toUInt(&ok) : 0;
    if (!ok || port > 65535 || !s.address.setAddress(host)) {
        s.error = QStringLiteral("[Web] Listen=%1 is not an address and port such as 127.0.0.1:8470")
                      .arg(s.listen);
        return s;
    }
    s.port = quint16(port);
    return s;
}

WebSettings readWebSettings(const QString& home) {
    Profile store(home + QStringLiteral("/Config.ini"));
    WebSettings s = parseListen(store.readSetting(QStringLiteral("Web"), QStringLiteral("Listen")));
    s.secure = store.readSetting(QStringLiteral("Web"), QStringLiteral("Secure"))
                   .compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    return s;
}

} // namespace talvoro::web
