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

WireEncoding outgoingEncoding(WireEncoding setting, const QByteArray& clientCode) {
    if (setting != WireEncoding::Auto) return setting;
    const QByteArray c = clientCode.toUpper();
    // Stored reversed in Config.ini ("3RAW") or as sent ("WAR3").
    if (c == "WAR3" || c == "W3XP" || c == "3RAW" || c == "PX3W") return WireEncoding::Utf8;
    return WireEncoding::Windows1252;
}

QByteArray encodeWire(const QString& text, WireEncoding encoding) {
    return encoding == WireEncoding::Utf8 ? text.toUtf8() : toCp1252(text);
}

QString decodeWireAs(const QByteArray& bytes, WireEncoding setting) {
    switch (setting) {
    case WireEncoding::Utf8: return QString::fromUtf8(bytes);
    case WireEncoding::Windows1252: return fromCp1252(bytes);
    case WireEncoding::Auto: break;
    }
    return decodeWire(bytes);
}

} // namespace talvoro
