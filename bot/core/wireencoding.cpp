#include "wireencoding.h"

#include "codepage.h"

namespace talvoro {

bool parseWireEncoding(const QString& text, WireEncoding* out) {
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t == QLatin1String("auto")) *out = WireEncoding::Auto;
    else if (t == QLatin1String("utf-8") || t == QLatin1String("utf8")) *out = WireEncoding::Utf8;
    else if (t == QLatin1String("windows-1252") || t == QLatin1String("cp1252")) *out = WireEncoding::Windows1252;
    else return false;
    return true;
}

QString wireEncodingName(WireEncoding encoding) {
    switch (encoding) {
    case WireEncoding::Utf8: return QStringLiteral("utf-8");
    case WireEncoding::Windows1252: return QStringLiteral("windows-1252");
    case WireEncoding::Auto: break;
    }
    return QStringLiteral("auto");
}

WireEncoding outgoingEncoding(WireEncoding setting, const QByteArray& clientCode) {
    if (setting != WireEncoding::Auto) return setting;
    const QByteArray c = clientCode.trimmed().toUpper();
    // Stored reversed in Config.ini ("3RAW") or as sent ("WAR3").
    if (c == "WAR3" || c == "W3XP" || c == "3RAW" || c == "PX3W") return WireEncoding::Utf8;
    return WireEncoding::Windows1252;
}

QByteArray encodeWire(const QString& text, WireEncoding encoding) {
    if (encoding == WireEncoding::Utf8) return text.toUtf8();
    // A character beyond the 16-bit range (an emoji) is one "?", not two.
    QString units;
    units.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            units.append(u'?');
            ++i;
        } else {
            units.append(text[i]);
        }
    }
    return toCp1252(units);
}

QString decodeWireAs(const QByteArray& bytes, WireEncoding setting) {
    if (setting == WireEncoding::Windows1252) return fromCp1252(bytes);
    return decodeWire(bytes, true);
}

} // namespace talvoro
