// The one shared builder of outgoing Battle.net packets. Senders append the
// payload fields in order and finish with sendPacket, which frames the payload
// (0xFF, id, 16-bit length counting the header) and writes it to the socket of
// a connection through the PacketSink it was given. Owned by the BnetClient,
// which lives as long as the program; everything runs on the UI thread, so a
// packet is always built and sent without anything else building in between.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace talvoro {

// Where framed packets go: the socket of a connection index. Returns false
// when the packet could not be written (no socket, not connected).
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual bool writePacket(uint16_t index, const QByteArray& bytes) = 0;
};

class PacketBuffer {
public:
    // The largest payload whose length (+4 header bytes) fits a signed 16-bit field.
    static constexpr int MaxPayload = 32763;

    explicit PacketBuffer(PacketSink* sink = nullptr) : sink_(sink) {}
    void setSink(PacketSink* sink) { sink_ = sink; }

    void AddBuffer(const QByteArray& text) { buffer_ += text; }
    void InsertDWORDArray(const QList<int32_t>& values);
    void InsertDWORD(int32_t value) { buffer_ += MakeDWORD(value); }
    void InsertData(const QByteArray& text) { buffer_ += text; }
    void InsertBYTE(int16_t value) { buffer_ += char(uint8_t(value)); }
    void InsertBytes(const QByteArray& hexPairs);
    void InsertNTString(const QByteArray& text);
    void InsertNonNTString(const QByteArray& text) { buffer_ += text; }
    // Frames and writes the payload, then empties it. An unsendable packet
    // (no socket, closed, too long) is dropped; false tells the caller so.
    bool sendPacket(uint8_t id, uint16_t index);
    void InsertWORD(int16_t value) { buffer_ += MakeWORD(value); }
    QByteArray GrabBuffer();
    void Clear() { buffer_.clear(); }
    // Signed little-endian value of the first four bytes; missing bytes count as zero.
    static int32_t GetDWORD(const QByteArray& text);
    void MakeBuffer(const QByteArray& text) { buffer_ = text; }

    const QByteArray& buffer() const { return buffer_; }

private:
    static QByteArray MakeDWORD(int32_t value);
    static QByteArray MakeWORD(int16_t value);

    QByteArray buffer_;
    PacketSink* sink_;
};

} // namespace talvoro
