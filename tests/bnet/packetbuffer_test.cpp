#include "packetbuffer.h"
#include "serveraddress.h"

#include "bnetfakes.h"

#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::testing::hex;

namespace {

struct RecordingSink : PacketSink {
    bool writePacket(uint16_t index, const QByteArray& bytes) override {
        if (!open) return false;
        indexes.append(index);
        written.append(bytes);
        return true;
    }
    bool open = true;
    QList<uint16_t> indexes;
    QList<QByteArray> written;
};

struct PacketBufferTest : ::testing::Test {
    RecordingSink sink;
    PacketBuffer pb{&sink};
};

TEST_F(PacketBufferTest, FramesPayloadWithMarkerIdAndLengthCountingHeader) {
    pb.sendPacket(0x00, 0);
    pb.InsertDWORD(0);
    pb.InsertNTString("USA");
    pb.sendPacket(0x50, 0);
    ASSERT_EQ(sink.written.size(), 2);
    EXPECT_EQ(sink.written[0], hex("ff000400"));
    EXPECT_EQ(sink.written[1], hex("ff500c000000000055534100"));
    EXPECT_TRUE(pb.buffer().isEmpty());
}

TEST_F(PacketBufferTest, FieldEncodings) {
    struct Case {
        const char* name;
        std::function<void(PacketBuffer&)> insert;
        QByteArray bytes;
    };
    const QByteArray hash = hex("0100000002000000030000000400000005000000");
    const Case cases[] = {
        {"empty NT string", [](PacketBuffer& p) { p.InsertNTString(""); }, hex("00")},
        {"BYTE 0", [](PacketBuffer& p) { p.InsertBYTE(0); }, hex("00")},
        {"BYTE 255", [](PacketBuffer& p) { p.InsertBYTE(255); }, hex("ff")},
        {"DWORD -1", [](PacketBuffer& p) { p.InsertDWORD(-1); }, hex("ffffffff")},
        {"DWORD 0x12345678", [](PacketBuffer& p) { p.InsertDWORD(0x12345678); }, hex("78563412")},
        {"WORD 0x0102", [](PacketBuffer& p) { p.InsertWORD(0x0102); }, hex("0201")},
        {"WORD -2", [](PacketBuffer& p) { p.InsertWORD(-2); }, hex("feff")},
        {"DWORD array", [](PacketBuffer& p) { p.InsertDWORDArray({1, -1}); }, hex("01000000ffffffff")},
        {"hash with zeros", [&](PacketBuffer& p) { p.InsertNonNTString(hash); }, hash},
        {"data and AddBuffer", [](PacketBuffer& p) { p.InsertData("ab"); p.AddBuffer(QByteArray("c\0d", 3)); },
         QByteArray("abc\0d", 5)},
        {"hex pairs", [](PacketBuffer& p) { p.InsertBytes("FF 0A 04 00"); }, hex("ff0a0400")},
        {"hex pairs, no text", [](PacketBuffer& p) { p.InsertBytes(""); }, QByteArray()},
        {"hex pairs, any separator, lower case", [](PacketBuffer& p) { p.InsertBytes("ff-0a,7"); }, hex("ff0a07")},
        {"hex pair with a blank inside", [](PacketBuffer& p) { p.InsertBytes(" F"); }, hex("0f")},
        {"hex pair stops at a non-digit", [](PacketBuffer& p) { p.InsertBytes("AZ 1G"); }, hex("0a01")},
        {"pair without digits gives 0", [](PacketBuffer& p) { p.InsertBytes("ZZ"); }, hex("00")},
    };
    for (const auto& c : cases) {
        PacketBuffer b;
        b.InsertBYTE(0x42); // inserts only ever append
        c.insert(b);
        EXPECT_EQ(b.buffer(), QByteArray("\x42") + c.bytes) << c.name;
    }
}

TEST_F(PacketBufferTest, GetDwordReadsSignedLittleEndianAndCountsMissingBytesAsZero) {
    EXPECT_EQ(PacketBuffer::GetDWORD(hex("ffffffff")), -1);
    EXPECT_EQ(PacketBuffer::GetDWORD(hex("01000000")), 1);
    EXPECT_EQ(PacketBuffer::GetDWORD(hex("7856341299")), 0x12345678);
    EXPECT_EQ(PacketBuffer::GetDWORD(hex("3412")), 0x1234);
    EXPECT_EQ(PacketBuffer::GetDWORD(QByteArray()), 0);
}

TEST_F(PacketBufferTest, UnsendablePacketIsDroppedSilentlyAndBufferEmptied) {
    sink.open = false;
    pb.InsertNTString("lost");
    pb.sendPacket(0x0E, 0);
    EXPECT_TRUE(pb.buffer().isEmpty());
    EXPECT_TRUE(sink.written.isEmpty());

    PacketBuffer noSink;
    noSink.InsertDWORD(1);
    noSink.sendPacket(0x25, 0);
    EXPECT_TRUE(noSink.buffer().isEmpty());
}

TEST_F(PacketBufferTest, LengthLimitIs32763PayloadBytes) {
    pb.InsertData(QByteArray(32763, 'x'));
    pb.sendPacket(0x0E, 0);
    ASSERT_EQ(sink.written.size(), 1);
    EXPECT_EQ(sink.written[0].left(4), hex("ff0eff7f"));
    EXPECT_EQ(sink.written[0].size(), 32767);

    pb.InsertData(QByteArray(32764, 'x'));
    pb.sendPacket(0x0E, 0);
    EXPECT_EQ(sink.written.size(), 1);
    EXPECT_TRUE(pb.buffer().isEmpty());
}

TEST_F(PacketBufferTest, GrabClearAndMakeBufferResetTheContent) {
    pb.InsertNTString("abc");
    EXPECT_EQ(pb.GrabBuffer(), QByteArray("abc\0", 4));
    EXPECT_EQ(pb.GrabBuffer(), QByteArray());
    pb.MakeBuffer("xy");
    pb.MakeBuffer("z");
    EXPECT_EQ(pb.buffer(), "z");
    pb.Clear();
    EXPECT_TRUE(pb.buffer().isEmpty());
}

TEST(ServerAddressTest, HostAndOptionalPort) {
    struct Case {
        const char* value;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {"useast.battle.net", "useast.battle.net", 6112},
        {" 127.0.0.1:16112 ", "127.0.0.1", 16112},
        {"host:0", "host", 0},
        {"host:70000", "host", 0},
        {"host:abc", "host", 0},
        {"host:", "host", 0},
        {"[::1]:7000", "::1", 7000},
        {"[::1]", "::1", 6112},
        {"::1", "::1", 6112},
        {"", "", 6112},
    };
    for (const auto& c : cases) {
        const ServerAddress a = ServerAddress::parse(c.value);
        EXPECT_EQ(a.host, QString(c.host)) << c.value;
        EXPECT_EQ(a.port, c.port) << c.value;
    }
}

} // namespace
