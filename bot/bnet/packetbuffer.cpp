#include "packetbuffer.h"

namespace talvoro {

void PacketBuffer::InsertDWORDArray(const QList<int32_t>& values) {
    for (int32_t v : values) buffer_ += MakeDWORD(v);
}

void PacketBuffer::InsertNTString(const QByteArray& text) {
    buffer_ += text;
    buffer_ += '\0';
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void PacketBuffer::InsertBytes(const QByteArray& hexPairs) {
    // Pairs sit at every third character; the character after a pair is a
    // separator and skipped whatever it is.
    QByteArray bytes;
    for (qsizetype pos = 0; pos < hexPairs.size(); pos += 3) {
        int value = 0;
        for (qsizetype k = pos; k < pos + 2 && k < hexPairs.size(); ++k) {
            const char c = hexPairs[k];
            if (c == ' ') continue;
            const int d = hexDigit(c);
            if (d < 0) break;
            value = value * 16 + d;
        }
        bytes += char(uint8_t(value));
    }
    buffer_ += bytes;
}

bool PacketBuffer::sendPacket(uint8_t id, uint16_t index) {
    QByteArray payload;
    payload.swap(buffer_); // emptied whatever happens next
    if (payload.size() > MaxPayload || !sink_) return false;
    QByteArray packet;
    packet.reserve(payload.size() + 4);
    packet += char(0xFF);
    packet += char(id);
    packet += MakeWORD(int16_t(payload.size() + 4));
    packet += payload;
    return sink_->writePacket(index, packet);
}

QByteArray PacketBuffer::GrabBuffer() {
    QByteArray out;
    out.swap(buffer_);
    return out;
}

int32_t PacketBuffer::GetDWORD(const QByteArray& text) {
    uint32_t v = 0;
    for (int k = 0; k < 4 && k < text.size(); ++k) v |= uint32_t(uint8_t(text[k])) << (8 * k);
    return int32_t(v);
}

QByteArray PacketBuffer::MakeDWORD(int32_t value) {
    const uint32_t v = uint32_t(value);
    QByteArray out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = char(uint8_t(v >> (8 * k)));
    return out;
}

QByteArray PacketBuffer::MakeWORD(int16_t value) {
    const uint16_t v = uint16_t(value);
    QByteArray out(2, '\0');
    out[0] = char(uint8_t(v));
    out[1] = char(uint8_t(v >> 8));
    return out;
}

} // namespace talvoro
