// The logon on a scripted socket: byte-exact requests, console lines and
// colours, every reply handler and the library's failures.
#include "bnetfakes.h"

#include "../../tests/support/loopback/loopbackserver.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

const Rgb Green{120, 220, 120}, Yellow{220, 220, 120}, Red{255, 100, 100};

QByteArray packet(uint8_t id, const QByteArray& payload) { return LoopbackServer::packet(id, payload); }
QByteArray dword(uint32_t v) {
    QByteArray out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = char(uint8_t(v >> (8 * k)));
    return out;
}
QByteArray authInfoReply(uint32_t token) {
    return packet(0x50, dword(0) + dword(token) + dword(0) + QByteArray(8, '\0') + "ver\0x\0");
}
QByteArray enterChatReply(const QByteArray& name) { return packet(0x0A, name + '\0' + "RATS" + '\0'); }

// The fade lines printed after `from`, as text and colour.
QList<FadeLine> fadesFrom(const RecordingConsole& c, int from) { return c.fades.mid(from); }

TEST(LogonStart, BroodWarSendsProtocolByteAuthInfoYieldsThenPings) {
    Harness h("PXES");
    int writesAtYield = -1;
    h.duringYield = [&] { writesAtYield = int(h.socket().writes.size()); };
    h.connected();
    const QByteArray payload = hex("00000000") + "68XI" + "PXES" + hex("d3000000") +
                               QByteArray(20, '\0') + QByteArray("USA\0United States\0", 18);
    ASSERT_EQ(h.socket().writes.size(), 3);
    EXPECT_EQ(h.socket().writes[0], hex("01"));
    EXPECT_EQ(h.socket().writes[1], packet(0x50, payload));
    EXPECT_EQ(h.socket().writes[2], hex("ff25080000000000"));
    EXPECT_EQ(h.yields, 1);
    EXPECT_EQ(writesAtYield, 2);
    EXPECT_TRUE(h.client().packetBuffer().buffer().isEmpty());
    const QList<FadeLine> lines = fadesFrom(h.console, 2);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].text, "[BOT] Socket connected.");
    EXPECT_EQ(lines[0].color, Green);
    EXPECT_EQ(lines[1].text, "[BOT] Sent protocol byte: 1.");
    EXPECT_EQ(lines[1].color, Green);
    EXPECT_EQ(lines[2].text, "[BOT] Sent &H50, SID_AUTH_INFO.");
    EXPECT_EQ(lines[2].color, Yellow);
}

TEST(LogonStart, EventsDuringTheYieldRunBetweenAuthInfoAndPing) {
    Harness h("RATS");
    h.duringYield = [&] { h.socket().deliver(hex("ff25080001020304") + authInfoReply(7)); };
    h.connected();
    EXPECT_EQ(h.socket().sentIds(), QList<int>({-1, 0x50, 0x14, 0x3A, 0x25}));
    EXPECT_EQ(h.console.lines.last(), "[BOT] Sent &H50, SID_AUTH_INFO.");

    Harness closed("RATS");
    closed.duringYield = [&] { closed.socket().peerClose(); };
    closed.connected();
    EXPECT_EQ(closed.socket().sentIds(), QList<int>({-1, 0x50})); // the ping is dropped
    EXPECT_EQ(closed.console.lines.mid(4),
              QStringList({"[BOT] Connection was closed forcefully!", "[BOT] Socket closed.",
                           "[BOT] Sent &H50, SID_AUTH_INFO."}));
    EXPECT_TRUE(closed.client().packetBuffer().buffer().isEmpty());
}

TEST(LogonStart, VersionByteComesFromTheProductsKeyAndUnlistedProductsHaveNone) {
    struct Case {
        const char* client;
        QByteArray version; // empty: field left out
    };
    const Case cases[] = {{"RATS", hex("d3000000")}, {"NB2W", hex("4f000000")},
                          {"VD2D", hex("0e000000")}, {"PX2D", hex("0e000000")},
                          {"3RAW", hex("1a000000")}, {"PX3W", hex("1a000000")},
                          {"XXXX", QByteArray()},    {"rats", QByteArray()}};
    for (const auto& c : cases) {
        Harness h(c.client);
        h.connected();
        const QByteArray authInfo = h.socket().sent(0x50).value(0);
        EXPECT_EQ(authInfo.mid(12, 4), QByteArray(c.client)) << c.client;
        EXPECT_EQ(authInfo.size(), 4 + 12 + c.version.size() + 20 + 18) << c.client;
        EXPECT_EQ(authInfo.mid(16, c.version.size()), c.version) << c.client;
    }
    // An unlisted product logs on the legacy way.
    Harness h("XXXX");
    h.connected();
    h.socket().deliver(authInfoReply(5));
    EXPECT_EQ(h.socket().sent(0x3A).size(), 1);
    EXPECT_TRUE(h.socket().sent(0x53).isEmpty());
}

TEST(LogonStart, MissingOrBadVersionStopsTheLogonWithOneLineAndLeaksNothing) {
    for (const char* value : {"", "zz", "123456789", "-1"}) {
        Harness h("RATS");
        h.store.writeSetting("Versions", "STARVerbyte", value);
        h.connected();
        EXPECT_EQ(h.socket().writes, QList<QByteArray>({hex("01")})) << value;
        EXPECT_EQ(h.yields, 0);
        const QList<FadeLine> lines = fadesFrom(h.console, 2);
        ASSERT_EQ(lines.size(), 3) << value;
        EXPECT_TRUE(lines[2].text.startsWith("[BOT] ")) << value;
        EXPECT_TRUE(lines[2].text.contains("STARVerbyte")) << value;
        EXPECT_EQ(lines[2].color, Red);
        EXPECT_TRUE(h.client().packetBuffer().buffer().isEmpty());
        EXPECT_TRUE(h.socket().connected); // the connection stays open
    }
}

struct Legacy : ::testing::Test {
    Legacy() {
        h.connected();
        h.socket().writes.clear();
        mark = int(h.console.fades.size());
    }
    QStringList lines() const {
        QStringList out;
        for (const auto& f : fadesFrom(h.console, mark)) out.append(f.text);
        return out;
    }
    Harness h{"RATS"};
    int mark = 0;
};

TEST_F(Legacy, AuthInfoReplyStoresTokenAndSendsUdpAnswerAndProof) {
    h.socket().deliver(authInfoReply(0x11223344));
    EXPECT_EQ(h.record().ServerToken, 0x11223344);
    ASSERT_EQ(h.socket().writes.size(), 2);
    EXPECT_EQ(h.socket().writes[0], hex("ff140800") + "tenb");
    const QByteArray proof = hex("a0a1a2a3a4a5a6a7a8a9000000000000b0b1b2b3");
    EXPECT_EQ(h.socket().writes[1],
              packet(0x3A, dword(0) + dword(0x11223344) + proof + QByteArray("Talvoro\0", 8)));
    EXPECT_EQ(h.logon.tokens, (QList<QPair<uint32_t, uint32_t>>{{0u, 0x11223344u}}));
    EXPECT_EQ(lines(), QStringList({"[BNET] Received &H50 response, SID_AUTH_INFO.",
                                    "[BOT] Sent &H14, SID_UDPPINGDRESPONSE.",
                                    "[BOT] Sent &H3A, SID_LOGONRESPONSE2."}));
    EXPECT_EQ(h.console.fades.last().color, Yellow);
}

TEST_F(Legacy, AcceptedLogonEntersChatAndJoinsHome) {
    h.socket().deliver(authInfoReply(9));
    h.socket().writes.clear();
    h.socket().deliver(packet(0x59, "") + packet(0x3A, dword(0)));
    ASSERT_EQ(h.socket().writes.size(), 2);
    EXPECT_EQ(h.socket().writes[0], packet(0x0A, QByteArray("Talvoro\0\0", 9)));
    EXPECT_EQ(h.socket().writes[1], packet(0x0C, dword(2) + QByteArray("Op Talvoro\0", 11)));
    EXPECT_EQ(h.legacyEntered, 1);
    EXPECT_EQ(lines().mid(3), QStringList({"[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.",
                                           "[BOT] Sent &HA, SID_ENTERCHAT.",
                                           "[BOT] Sent &HC, SID_JOINCHANNEL.", "[BNET] Logged in."}));
    EXPECT_FALSE(h.record().LoggedOn);

    h.socket().deliver(enterChatReply("Talvoro#2"));
    EXPECT_TRUE(h.record().LoggedOn);
    EXPECT_EQ(h.record().UniqueName, "Talvoro#2");
    EXPECT_EQ(h.record().ServerToken, 0);
    EXPECT_EQ(h.record().ClientToken, 0);
    EXPECT_EQ(h.console.fades.last().text, "[BOT] Logging in and joining channel.");
    EXPECT_EQ(h.console.fades.last().color, Green);
}

TEST_F(Legacy, EmptyHomeJoinsAnEmptyChannelName) {
    for (const char* home : {"", "Home"}) {
        h.store.writeSetting("Talvoro", "Home", home);
        h.socket().writes.clear();
        h.client().EnterChat(0);
        EXPECT_EQ(h.socket().sent(0x0C).value(0), hex("ff0c090002000000") + QByteArray(1, '\0')) << home;
    }
}

TEST_F(Legacy, UnknownAccountIsCreatedThenLoggedOnAgain) {
    h.socket().deliver(authInfoReply(9));
    h.socket().writes.clear();
    const int before = int(lines().size());
    h.socket().deliver(packet(0x3A, dword(1)));
    EXPECT_EQ(h.socket().writes,
              QList<QByteArray>({packet(0x3D, hex("00112233445566778899aabbccddeeff00000000") +
                                                  QByteArray("Talvoro\0", 8))}));
    h.socket().deliver(packet(0x3D, dword(0)));
    EXPECT_EQ(lines().mid(before),
              QStringList({"[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.",
                           "[BNET] Account does not exist, creating...",
                           "[BOT] Sent &H3D, SID_CREATEACCOUNT2",
                           "[BNET] Received &H3D response, SID_CREATEACCOUNT2",
                           "[BOT] Account created, logging in.",
                           "[BOT] Sent &H3A, SID_LOGONRESPONSE2."}));
    EXPECT_EQ(h.socket().sent(0x3A).size(), 1);
    EXPECT_EQ(h.logon.hashed, QList<QByteArray>({"secret"}));
    h.socket().deliver(packet(0x3A, dword(0)));
    EXPECT_EQ(h.socket().sent(0x0A).size(), 1);
}

TEST_F(Legacy, RefusalsCloseWithTheirLines) {
    struct Case {
        QByteArray reply;
        QStringList lines;
    };
    const Case cases[] = {
        {packet(0x3A, dword(2)),
         {"[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.", "[BNET] Invalid password.",
          "[BOT] Socket closed."}},
        {packet(0x3A, dword(6)),
         {"[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.", "[BOT] Socket closed."}},
        {packet(0x3D, dword(4)),
         {"[BNET] Received &H3D response, SID_CREATEACCOUNT2", "[BNET] Account creation failed.",
          "[BOT] Socket closed."}},
    };
    for (const auto& c : cases) {
        Harness g("RATS");
        g.connected();
        const int from = int(g.console.fades.size());
        g.socket().deliver(c.reply);
        QStringList got;
        for (const auto& f : fadesFrom(g.console, from)) got.append(f.text);
        EXPECT_EQ(got, c.lines);
        EXPECT_FALSE(g.socket().connected);
        if (c.lines.size() == 3) {
            EXPECT_EQ(g.console.fades[from + 1].color, Red);
        }
    }
}

TEST_F(Legacy, MissingLibraryIsReportedOnceAndTheStepEndsQuietly) {
    h.logon.present = false;
    h.socket().deliver(authInfoReply(9));
    EXPECT_EQ(lines(), QStringList({"[BNET] Received &H50 response, SID_AUTH_INFO.",
                                    "[BOT] Sent &H14, SID_UDPPINGDRESPONSE.",
                                    "[BOT] The logon library libbncsutil.so could not be loaded."}));
    EXPECT_TRUE(h.socket().sent(0x3A).isEmpty());
    EXPECT_TRUE(h.socket().connected);
    EXPECT_TRUE(h.client().packetBuffer().buffer().isEmpty());
}

struct Nls : ::testing::Test {
    explicit Nls(const QByteArray& client = "3RAW") : h(client) {
        h.connected();
        h.socket().deliver(authInfoReply(0x55));
    }
    QByteArray accountLogonReply(uint32_t status) {
        return packet(0x53, dword(status) + QByteArray(32, 's') + QByteArray(32, 'B'));
    }
    Harness h;
};

TEST_F(Nls, CourseFromKeyExchangeToChatInTheHomeChannel) {
    EXPECT_EQ(h.socket().sent(0x53),
              QList<QByteArray>({packet(0x53, QByteArray(32, 'A') + QByteArray("Talvoro\0", 8))}));
    void* handle = h.record().NlsHandle;
    ASSERT_NE(handle, nullptr);
    const int lineCount = int(h.console.lines.size());
    h.socket().deliver(accountLogonReply(0));
    EXPECT_EQ(h.logon.lastB, QByteArray(32, 'B'));
    EXPECT_EQ(h.logon.lastSalt, QByteArray(32, 's'));
    EXPECT_EQ(h.socket().sent(0x54), QList<QByteArray>({packet(0x54, QByteArray(20, 'M'))}));
    h.socket().writes.clear();
    h.socket().deliver(packet(0x54, dword(14) + QByteArray(20, '\0')));
    EXPECT_EQ(h.record().NlsHandle, nullptr);
    EXPECT_EQ(h.logon.freed, QList<void*>({handle}));
    EXPECT_EQ(h.socket().writes,
              QList<QByteArray>({packet(0x0A, QByteArray("Talvoro\0\0", 9)), packet(0x0B, "3RAW"),
                                 packet(0x0C, dword(2) + QByteArray("Op Talvoro\0", 11))}));
    EXPECT_EQ(h.console.lines.size(), lineCount); // the NLS steps print nothing
    EXPECT_EQ(h.legacyEntered, 0);
    h.socket().deliver(enterChatReply("Talvoro"));
    EXPECT_TRUE(h.record().LoggedOn);
}

TEST_F(Nls, ProofStatusZeroEntersChatLikeFourteen) {
    h.socket().deliver(accountLogonReply(0));
    h.socket().deliver(packet(0x54, dword(0)));
    EXPECT_EQ(h.socket().sent(0x0C).size(), 1);
}

TEST(EmptyPassword, NoAccountIsCreatedWithoutAPassword) {
    // Both logons: the server does not know the account and the password is empty.
    for (const char* client : {"RATS", "3RAW"}) {
        SCOPED_TRACE(client);
        Harness h(client);
        h.record().Password.clear();
        QStringList refusals;
        h.client().hooks.onLogonRefused = [&](uint16_t, const QString& why) { refusals << why; };
        h.connected();
        h.socket().deliver(authInfoReply(QByteArray(client) == "RATS" ? 9 : 0x55));
        if (QByteArray(client) == "RATS")
            h.socket().deliver(packet(0x3A, dword(1)));
        else
            h.socket().deliver(packet(0x53, dword(1) + QByteArray(64, '\0')));
        EXPECT_TRUE(h.socket().sent(0x3D).isEmpty());
        EXPECT_TRUE(h.socket().sent(0x52).isEmpty());
        EXPECT_FALSE(h.console.lines.contains("[BNET] Account does not exist, creating..."));
        EXPECT_TRUE(h.console.lines.contains(
            "[BNET] The account Talvoro does not exist, and no account is made with an empty password: set "
            "Password under Settings / Configuration, or type it as Password= in Config.ini (it is stored "
            "protected at the next start), then connect again."))
            << h.console.lines.join("\n").toStdString();
        EXPECT_EQ(h.console.lines.last(), "[BOT] Socket closed.");
        EXPECT_EQ(refusals, QStringList({"no password to create the account with"}));
    }
}

struct FrozenThrone : Nls {
    FrozenThrone() : Nls("PX3W") {}
};

TEST_F(FrozenThrone, AsksForTheWarcraftChannelListAndJoinsHome) {
    // Home in the wire's encoding (UTF-8 on the Warcraft III codes), never one clan's channel.
    h.store.writeSetting("Talvoro", "Home", QString::fromUtf8("Clan Ärger"));
    h.socket().deliver(accountLogonReply(0));
    h.socket().deliver(packet(0x54, dword(0)));
    EXPECT_EQ(h.socket().sent(0x0B), QList<QByteArray>({packet(0x0B, "3RAW")}));
    EXPECT_EQ(h.socket().sent(0x0C), QList<QByteArray>({packet(0x0C, dword(2) + QByteArray("Clan \xC3\x84rger\0", 12))}));
}

TEST_F(Nls, UnknownAccountIsCreatedAndTheSameObjectLogsOnAgain) {
    void* handle = h.record().NlsHandle;
    h.socket().deliver(accountLogonReply(1));
    const QByteArray create = h.socket().sent(0x52).value(0);
    EXPECT_EQ(create, packet(0x52, QByteArray(7 + 65, 'C')));
    h.socket().deliver(packet(0x52, dword(0)));
    EXPECT_EQ(h.logon.inits, 1);
    EXPECT_EQ(h.logon.aHandles, QList<void*>({handle, handle}));
    EXPECT_EQ(h.socket().sent(0x53).size(), 2);
    EXPECT_TRUE(h.console.lines.contains("[BNET] Account does not exist, creating..."));
    EXPECT_EQ(h.console.lines.last(), "[BOT] Account created, logging in.");
}

TEST(NlsFailures, EachRowEndsAsItShould) {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setup; // before the auth-info reply
        QList<QByteArray> replies;
        QString line; // last line before any "Socket closed."
        bool closed;
    };
    auto logonReply = [](uint32_t s) { return packet(0x53, dword(s) + QByteArray(64, 'x')); };
    const Case cases[] = {
        {"no NLS object", [](Harness& h) { h.logon.failInit = true; }, {},
         "[BOT] NLS could not be initialized.", true},
        {"upgrade", nullptr, {logonReply(5)}, "[BNET] Account requires an upgrade.", false},
        {"other logon status", nullptr, {logonReply(7)}, "[BOT] Sent &H14, SID_UDPPINGDRESPONSE.", false},
        {"old product", [](Harness& h) { h.logon.failCreate = true; }, {logonReply(1)},
         "[BOT] Old product version.", false},
        {"creation refused", nullptr, {logonReply(1), packet(0x52, dword(4))},
         "[BNET] Account creation failed.", true},
        {"wrong password", nullptr, {logonReply(0), packet(0x54, dword(2))}, "[BNET] Invalid password.", true},
        {"proof refused", nullptr, {logonReply(0), packet(0x54, dword(6))}, "[BNET] Logon failed.", true},
    };
    for (const auto& c : cases) {
        Harness h("3RAW");
        if (c.setup) c.setup(h);
        h.connected();
        h.socket().deliver(authInfoReply(1));
        for (const auto& r : c.replies) h.socket().deliver(r);
        QStringList lines = h.console.lines;
        if (c.closed) {
            ASSERT_EQ(lines.last(), "[BOT] Socket closed.") << c.name;
            lines.removeLast();
        }
        EXPECT_EQ(lines.last(), c.line) << c.name;
        EXPECT_EQ(h.socket().connected, !c.closed) << c.name;
        if (c.line.contains("Sent")) continue;
        EXPECT_EQ(h.console.fades.value(int(lines.size()) - 1).color, Red) << c.name;
        EXPECT_TRUE(h.socket().sent(0x54).size() <= 1 && h.socket().sent(0x0A).isEmpty()) << c.name;
    }
}

TEST(NlsFailures, ProofReplyWithoutKeysIsDroppedNotAnsweredWithABadProof) {
    Harness h("3RAW");
    h.connected();
    h.socket().deliver(authInfoReply(1));
    h.socket().deliver(packet(0x53, dword(0) + QByteArray(20, 's')));
    EXPECT_TRUE(h.socket().sent(0x54).isEmpty());
    EXPECT_EQ(h.console.lines.last(), "[BOT] Packet &H53 could not be handled and was dropped.");
}

TEST(Library, VersionTextComesFromTheLibrary) {
    Harness h;
    EXPECT_EQ(h.client().GetBncsutilVersion(), "1.4.0");
    h.logon.present = false;
    EXPECT_EQ(h.client().GetBncsutilVersion(), QString());
}

} // namespace
