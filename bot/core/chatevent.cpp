#include "chatevent.h"

#include "codepage.h"

#include <QStringDecoder>

namespace talvoro {

namespace {

// Key text for one part of a name. Windows-1252 decodes every byte to its
// own character; UTF-8 that does not decode keeps each byte apart as a lone
// surrogate, which no valid UTF-8 ever yields.
QString keyText(const QByteArray& bytes, WireEncoding encoding) {
    if (encoding != WireEncoding::Utf8) return fromCp1252(bytes);
    // A leading byte-order mark is part of the name, not dropped.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    text.clear();
    text.reserve(bytes.size());
    for (char ch : bytes) text.append(QChar(char16_t(0xDC00 + uchar(ch))));
    return text;
}

// Chops a "#N" suffix (1 to 9 digits, N > 0) and gives N; 0 when there is none.
int chopInstance(QByteArray& bytes) {
    const qsizetype hash = bytes.lastIndexOf('#');
    const qsizetype digits = hash < 0 ? 0 : bytes.size() - hash - 1;
    if (hash <= 0 || digits < 1 || digits > 9) return 0;
    int n = 0;
    for (qsizetype i = hash + 1; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    if (n == 0) return 0;
    bytes.truncate(hash);
    return n;
}

uint32_t dword(const QByteArray& packet, qsizetype at) {
    if (packet.size() < at + 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uchar(packet[at + i]);
    return v;
}

// A NUL-terminated field from `from`; without its NUL it runs to the end.
QByteArray field(const QByteArray& packet, qsizetype from, qsizetype* next) {
    if (from >= packet.size()) {
        *next = packet.size();
        return {};
    }
    const qsizetype end = packet.indexOf('\0', from);
    *next = end < 0 ? packet.size() : end + 1;
    return packet.mid(from, (end < 0 ? packet.size() : end) - from);
}

} // namespace

QString foldNameCase(QString text) {
    for (QChar& c : text)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') c = QChar(char16_t(c.unicode() + ('a' - 'A')));
    return text;
}

bool isDiabloClient(const QByteArray& clientCode) {
    const QByteArray c = clientCode.toUpper();
    return c == "D2DV" || c == "D2XP" || c == "VD2D" || c == "PX2D";
}

ChatName parseServerName(const QByteArray& wire, const QByteArray& clientCode, WireEncoding setting) {
    ChatName n;
    n.wire = wire;
    n.shown = decodeWireAs(wire, setting);
    QByteArray rest = wire;
    // Diablo II: "Character*Account", or "*Account" without a character.
    // Character names hold no star, so the first one ends the character.
    if (isDiabloClient(clientCode)) {
        const qsizetype star = rest.indexOf('*');
        if (star >= 0 && star + 1 < rest.size()) {
            n.character = decodeWireAs(rest.left(star), setting);
            rest = rest.mid(star + 1);
        }
    }
    // "Account#2@Gateway" and "Account@Gateway#2" are both seen.
    n.instance = chopInstance(rest);
    const qsizetype at = rest.lastIndexOf('@');
    if (at > 0 && at + 1 < rest.size()) {
        n.gatewayWire = rest.mid(at + 1);
        rest.truncate(at);
        if (n.instance == 0) n.instance = chopInstance(rest);
    }
    n.accountWire = rest;
    const WireEncoding keyEncoding = outgoingEncoding(setting, clientCode);
    n.account = foldNameCase(keyText(rest, keyEncoding));
    n.gateway = foldNameCase(keyText(n.gatewayWire, keyEncoding));
    return n;
}

ChatEvent decodeChatEvent(const QByteArray& packet, uint16_t index, const QByteArray& clientCode,
                          WireEncoding setting) {
    ChatEvent e;
    e.index = index;
    e.id = dword(packet, 4);
    e.flags = dword(packet, 8);
    e.ping = dword(packet, 12);
    qsizetype next = 0;
    e.name = parseServerName(field(packet, 28, &next), clientCode, setting);
    e.textWire = field(packet, next, &next);
    e.text = decodeWireAs(e.textWire, setting);
    return e;
}

} // namespace talvoro
