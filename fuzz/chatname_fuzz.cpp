// Names and chat events as the server reports them, parsed by the server's
// grammar (bot/core/chatevent.*).
//
// Input: one byte choosing the client code and one the wire-encoding
// setting, then two names separated by a NUL; the whole input is also
// decoded as one SID_CHATEVENT packet. Checks that nothing but the grammar's
// parts is removed, that two names with equal keys differ only in letter
// case or the variant, and that a typed name reaches the same account.
#include "chatevent.h"
#include "names.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvoro;

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& detail) {
    std::fprintf(stderr, "chatname: %s: %s\n", what, detail.toHex().constData());
    std::abort();
}

QByteArray foldAscii(QByteArray bytes) {
    for (char& c : bytes)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return bytes;
}

bool hasAsciiUpper(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z') return true;
    return false;
}

void checkOne(const ChatName& n, const QByteArray& client) {
    if (hasAsciiUpper(n.account) || hasAsciiUpper(n.gateway)) fail("key not folded", n.wire);
    // Diablo II's "*Account" (no character) is the one form without a variant.
    if (!n.variant() && n.accountWire != n.wire && !(isDiabloClient(client) && n.wire == '*' + n.accountWire))
        fail("something removed from a plain name", n.wire);
    if (!n.character.isEmpty() && !isDiabloClient(client)) fail("a character off Diablo II", n.wire);
    // The parts and their separators rebuild the name.
    QByteArray rebuilt = n.accountWire;
    if (!n.gatewayWire.isEmpty()) rebuilt += '@' + n.gatewayWire;
    if (n.wire.size() < rebuilt.size() || (n.accountWire.isEmpty() && !n.wire.isEmpty()))
        fail("parts longer than the name", n.wire);
    if (!n.wire.contains(n.accountWire)) fail("account not in the name", n.wire);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    static const QByteArray clients[] = {"RATS", "PXES", "3RAW", "PX3W", "VD2D", "PX2D", "D2XP", "LTRD"};
    static const WireEncoding settings[] = {WireEncoding::Auto, WireEncoding::Utf8, WireEncoding::Windows1252};
    const QByteArray client = clients[data[0] % 8];
    const WireEncoding setting = settings[data[1] % 3];
    const QByteArray rest(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    const qsizetype nul = rest.indexOf('\0');
    const QByteArray first = nul < 0 ? rest : rest.left(nul);
    QByteArray second = nul < 0 ? QByteArray() : rest.mid(nul + 1);
    if (const qsizetype end = second.indexOf('\0'); end >= 0) second.truncate(end);

    const ChatName a = parseServerName(first, client, setting);
    const ChatName b = parseServerName(second, client, setting);
    checkOne(a, client);
    checkOne(b, client);
    // Two different accounts never compare equal.
    if (a.sameAccount(b) && (foldAscii(a.accountWire) != foldAscii(b.accountWire) ||
                             foldAscii(a.gatewayWire) != foldAscii(b.gatewayWire)))
        fail("two accounts with one key", first + "|" + second);

    // A plain ASCII name typed as text is the same account as reported.
    bool plain = !first.isEmpty() && !isDiabloClient(client);
    for (char c : first) plain = plain && uchar(c) > 0x20 && uchar(c) < 0x7F;
    if (plain) {
        const store::ParsedName typed = store::parseName(QString::fromLatin1(first));
        if (typed.account != a.account || typed.gateway != a.gateway)
            fail("typed and reported names differ", first);
    }

    QByteArray packet("\xFF\x0F\0\0", 4);
    packet += rest;
    const ChatEvent e = decodeChatEvent(packet, 0, client, setting);
    if (e.name.wire.contains('\0') || e.textWire.contains('\0')) fail("a field holds a NUL", rest);
    checkOne(e.name, client);
    return 0;
}
