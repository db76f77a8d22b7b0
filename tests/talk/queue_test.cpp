// The outgoing queue: line forms, echo and counters, and the pacing waits.
#include "talkfixture.h"

#include "quotamodel.h"
#include "textroutines.h"

#include <QFile>
#include <QMap>

#include <cstdint>
#include <cstdio>

namespace talvoro::talk::testing {
namespace {

TEST_F(TalkTest, EachLineIsOneChatCommandOnConnectionZero) {
    talk.sendReply("hi", false, "");
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0], QByteArray("\xFF\x0E\x07\x00hi\x00", 7));
    EXPECT_EQ(indexes, QList<uint16_t>{0});
}

TEST_F(TalkTest, ReplyLinesAreCutAtCrLfAndSentOneWaitApart) {
    store.writeSetting("Stored", "QueueTime", "10");
    talk.queue.SendReply("hello\r\nworld\r\n\r\na\nb\rc", false, "kim");
    EXPECT_EQ(sent(), QList<QByteArray>{"hello"});
    EXPECT_EQ(view.queue, (QStringList{"hello", "world", "abc"}));
    clock.advance(349); // 5 x 10 + 300
    EXPECT_EQ(sent().size(), 1);
    clock.advance(1);
    EXPECT_EQ(sent(), (QList<QByteArray>{"hello", "world"}));
    clock.advance(60000);
    EXPECT_EQ(sent(), (QList<QByteArray>{"hello", "world", "abc"}));
    EXPECT_TRUE(view.queue.isEmpty());
    EXPECT_EQ(view.sent, 3);
    EXPECT_EQ(store.readSetting("Stored", "Channel"), "3");
    EXPECT_EQ(console.logged, (QStringList{"<Zorva> hello", "<Zorva> world", "<Zorva> abc"}));
    const auto& echo = console.colorLines[0];
    EXPECT_EQ(echo[0].color, (Rgb{0, 128, 128}));
    EXPECT_EQ(echo[1].color, (Rgb{0, 255, 255}));
    EXPECT_EQ(echo[3].color, (Rgb{255, 255, 255}));
}

TEST_F(TalkTest, LineForms) {
    struct Case {
        const char* text;
        bool whisper;
        const char* target;
        bool focusForm;
        bool focus;
        QList<QByteArray> out;
    } cases[] = {
        {"", false, "Bob", true, false, {}},
        {"", true, "Bob", false, false, {}},
        {"hi", true, "Bob", false, false, {"/w Bob hi"}},
        {"hi there. ", false, "Bob", true, true, {"bob, hi there. "}},
        {"hi there. ", false, "Bob", true, false, {"hi there. "}},
        // Whispers and typed lines keep their form with the focus flag on.
        {"hi", true, "Bob", false, true, {"/w Bob hi"}},
        {"/j x", false, "", false, true, {"/j x"}},
        {"a, /b", false, "", false, false, {"a, /b"}},
        {"one glad you find this amusing two\r\nkept", false, "", false, false, {"kept"}},
        {"x\0y", false, "", false, false, {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        packets.clear();
        settings.useFocus = c.focus;
        talk.queue.SendReply(c.text, c.whisper, c.target, c.focusForm);
        clock.advance(60000);
        EXPECT_EQ(sent(), c.out);
    }
}

TEST_F(TalkTest, CommandsAndWhispersAreCountedButNotEchoed) {
    talk.sendReply("/j somewhere", false, "");
    clock.advance(60000);
    talk.queue.SendReply("hi", true, "Bob");
    EXPECT_EQ(sent(), (QList<QByteArray>{"/j somewhere", "/w Bob hi"}));
    EXPECT_TRUE(console.lines.isEmpty());
    EXPECT_TRUE(console.logged.isEmpty());
    EXPECT_EQ(store.readSetting("Stored", "Channel"), "");
    EXPECT_EQ(view.sent, 2);
}

// Text is written once, as the queue takes it, in the robot's wire encoding;
// a name the server sent goes back as its own bytes.
TEST_F(TalkTest, TextIsEncodedForTheWireAndNamesKeepTheirBytes) {
    const QByteArray zofiaUtf8("\xC5\xBD" "ofia"); // "Žofia" from a Warcraft III client
    struct Case {
        const char* client;
        WireEncoding setting;
        bool whisper;
        bool focus;
        QByteArray out;
    } cases[] = {
        {"RATS", WireEncoding::Auto, true, false, "/w " + zofiaUtf8 + " gr\xFC\xDF" "e"},
        {"3RAW", WireEncoding::Auto, true, false, "/w " + zofiaUtf8 + " gr\xC3\xBC\xC3\x9F" "e"},
        {"RATS", WireEncoding::Auto, false, true, "\x9E" "ofia, gr\xFC\xDF" "e"},
        {"PX3W", WireEncoding::Auto, false, true, "\xC5\xBE" "ofia, gr\xC3\xBC\xC3\x9F" "e"},
        // Told Windows-1252, the robot reads the name so too: "Å½ofia".
        {"PX3W", WireEncoding::Windows1252, false, true, "\xE5\xBD" "ofia, gr\xFC\xDF" "e"},
        {"RATS", WireEncoding::Utf8, false, false, "gr\xC3\xBC\xC3\x9F" "e"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.client) + " " + wireEncodingName(c.setting).toStdString());
        packets.clear();
        connections[0].Client = c.client;
        settings.wireEncoding = c.setting;
        settings.useFocus = c.focus;
        talk.queue.SendReply(QStringLiteral("grüße"), c.whisper, zofiaUtf8, c.focus);
        clock.advance(60000);
        EXPECT_EQ(sent(), QList<QByteArray>{c.out});
    }
    // The echo on the console reads the line back in its own encoding.
    EXPECT_EQ(console.logged.last(), QStringLiteral("<Zorva> grüße"));
}

// A later piece of a long line of text never becomes a server command.
TEST_F(TalkTest, ALaterPieceOfSaidTextNeverStartsACommand) {
    for (const char* client : {"RATS", "3RAW"}) {
        SCOPED_TRACE(client);
        packets.clear();
        connections[0].Client = client;
        talk.sendReply(QString(100, 'a') + " /" + QString(100, 'b'), false, "");
        clock.advance(600000);
        EXPECT_EQ(sent(), (QList<QByteArray>{QByteArray(100, 'a'), QByteArray(100, 'b')}));
    }
}

class PacingTest : public TalkTest {
  protected:
    // Queues the lines at once, lets the queue run dry and returns the
    // times of the sends, relative to the first.
    QList<uint32_t> run(const QList<QByteArray>& lines) {
        sendTicks.clear();
        for (const QByteArray& line : lines)
            talk.queue.AddQueueWire(line);
        clock.advance(24u * 3600 * 1000);
        QList<uint32_t> out;
        for (uint32_t tick : sendTicks)
            out.append(tick - sendTicks.first());
        return out;
    }
};

TEST_F(PacingTest, WaitsGrowWithLengthPreviousLengthAndBurst) {
    store.writeSetting("Stored", "QueueTime", "10");
    clock.set(200000); // more than two minutes of quiet
    // 20 x 10 + 0 + 1 x 300, then 30 x 10 + 20 x 30 + 2 x 300
    EXPECT_EQ(run({QByteArray(20, 'a'), QByteArray(30, 'b'), "c"}),
              (QList<uint32_t>{0, 500, 2000}));
}

TEST_F(PacingTest, QueueTimeSettingForms) {
    struct Case {
        const char* queueTime;
        QList<uint32_t> times;
    } cases[] = {
        {nullptr, {0, 300, 1020}}, // missing: 0 + 0 + 300, then 0 + 4 x 30 + 600
        {"", {0, 300, 1020}},      {"2.5x", {0, 310, 1035}}, // 10 + 300, then 5 + 120 + 600
        {"0.125", {0, 300, 1020}},                           // 0.5 rounds to 0
        {"0.375", {0, 302, 1023}},                           // 1.5 rounds to 2, 120.75 to 121
        {"0.625", {0, 302, 1023}},                           // 2.5 rounds to 2
        {"-1000", {0, 0, 0}},                                // a negative wait is no wait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queueTime ? c.queueTime : "(missing)");
        run({""}); // the previous line is empty
        clock.advance(200000);
        store.values.clear();
        if (c.queueTime)
            store.writeSetting("Stored", "QueueTime", c.queueTime);
        EXPECT_EQ(run({"abcd", "xy", "z"}), c.times);
    }
}

TEST_F(PacingTest, BurstCounterCapsAtFortyAndSaturates) {
    store.writeSetting("Stored", "QueueTime", "0");
    clock.advance(200000);
    talk.queue.QueueDelay(false, ""); // a fresh base, the counter at 1
    talk.queue.setBurstCount(40);
    EXPECT_EQ(run({"a", "b"}), (QList<uint32_t>{0, 12000}));
    EXPECT_EQ(talk.queue.burstCount(), 40);
    EXPECT_EQ(talk.queue.QueueDelay(true, {}), 0u);
    EXPECT_EQ(talk.queue.burstCount(), 41);
    talk.queue.setBurstCount(254);
    talk.queue.QueueDelay(true, {});
    talk.queue.QueueDelay(true, {});
    EXPECT_EQ(talk.queue.burstCount(), 255);
}

TEST_F(PacingTest, BurstDecaysAndResetsAcrossTheTickWrap) {
    store.writeSetting("Stored", "QueueTime", "0");
    struct Case {
        uint32_t later; // after the first of three lines; the wrap lies in between
        uint32_t wait;  // after the fourth line
    } cases[] = {
        {14500, 30 + 2 * 300},  // two credits decayed: 3 - 2 + 1
        {6999, 30 + 4 * 300},   // none yet
        {130000, 30 + 1 * 300}, // more than two minutes: starts afresh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later);
        const uint32_t start = 0xFFFFFFFFu - 5000;
        clock.set(start - 200000);
        talk.queue.QueueDelay(false, ""); // let the two-minute reset clear the counter
        clock.advance(200000);
        EXPECT_EQ(run({"a", "b", "c"}), (QList<uint32_t>{0, 300, 930}));
        clock.set(start + c.later);
        EXPECT_EQ(run({"d", "e"}), (QList<uint32_t>{0, c.wait}));
    }
}

TEST_F(PacingTest, ClearDuringAWaitKeepsTheNextLine) {
    talk.queue.AddQueue("a");
    talk.queue.AddQueue("b");
    talk.queue.ClearQueue();
    EXPECT_TRUE(view.queue.isEmpty());
    talk.queue.AddQueue("c"); // joins while "a" still waits
    EXPECT_EQ(view.queue, QStringList{"c"});
    clock.advance(60000);
    EXPECT_EQ(sent(), (QList<QByteArray>{"a", "c"}));
    EXPECT_TRUE(view.queue.isEmpty());
    EXPECT_FALSE(talk.queue.busy());
}

TEST_F(PacingTest, VeryLongPreviousLinesAndHugeSettingsDoNotFail) {
    store.writeSetting("Stored", "QueueTime", "0");
    clock.advance(200000);
    // The previous length is held at 16 bits: 65535 x 30 + 2 x 300.
    talk.queue.QueueDelay(false, QByteArray(70000, 'a'));
    EXPECT_EQ(talk.queue.QueueDelay(false, "b"), 65535u * 30 + 600);

    clock.advance(200000);
    store.writeSetting("Stored", "QueueTime", QString("1") + QString(300, QChar(u'0')));
    sendTicks.clear();
    talk.queue.AddQueue("a");
    talk.queue.AddQueue("b");
    store.writeSetting("Stored", "QueueAge", "4000000"); // the age limit would take "b" first
    clock.advance(uint32_t(INT32_MAX)); // the longest wait the timer takes
    ASSERT_EQ(sendTicks.size(), 2);
    EXPECT_EQ(sendTicks[1] - sendTicks[0], uint32_t(INT32_MAX));
}

TEST_F(TalkTest, LongLinesAreCutIntoPiecesTheServerTakes) {
    const QByteArray words = QByteArray("lorem ipsum dolor sit amet ").repeated(12); // 324 bytes
    struct Case {
        QByteArray line;
        QByteArray prefix; // in front of every piece
        int pieces;
    } cases[] = {
        {QByteArray(160, 'x'), "", 1},
        {QByteArray(161, 'x'), "", 2},
        {words, "", 3},
        {"/w Bob " + words, "/w Bob ", 3},
        {"/j " + words, "", 0}, // a command cannot be cut: it is not sent, and that is said
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.left(20).toStdString());
        packets.clear();
        console.fades.clear();
        talk.queue.AddQueueWire(c.line);
        clock.advance(600000);
        const QList<QByteArray> out = sent();
        ASSERT_EQ(out.size(), c.pieces);
        QByteArray joined;
        for (const QByteArray& piece : out) {
            EXPECT_LE(piece.size(), 160);
            EXPECT_TRUE(piece.startsWith(c.prefix)) << piece.toStdString();
            joined += piece.mid(c.prefix.size()) + ' ';
        }
        if (c.pieces) // nothing lost but the spaces at the cuts
            EXPECT_EQ(joined.replace(" ", ""), c.line.mid(c.prefix.size()).replace(" ", ""));
        else
            EXPECT_TRUE(console.lines.last().contains("not sent")) << console.lines.last().toStdString();
    }
}

// Every line the queue lets go, as the server's quota sees it.
using Verdict = talvoro::testing::ServerQuotaModel::Verdict;

TEST(ServerQuotaModelTest, CountsRefusesAndDisconnectsAsTheServerDoes) {
    struct Case {
        const char* what;
        QList<QPair<int64_t, int>> lines; // (ms, bytes)
        Verdict last;
    } cases[] = {
        {"four short lines in a second", {{0, 1}, {100, 1}, {200, 1}, {300, 40}}, Verdict::Passed},
        {"a fifth is refused", {{0, 1}, {100, 1}, {200, 1}, {300, 1}, {400, 1}}, Verdict::Refused},
        {"41 bytes count twice", {{0, 41}, {10, 41}, {20, 1}}, Verdict::Refused},
        {"a line counting five is refused alone", {{0, 161}}, Verdict::Refused},
        {"over 200 bytes", {{0, 201}}, Verdict::TooLong},
        {"a line leaves after 5 full seconds", {{0, 160}, {6000, 1}}, Verdict::Passed},
        {"not one millisecond sooner", {{0, 160}, {5999, 1}}, Verdict::Refused},
        {"its second counts whole", {{999, 160}, {5999, 1}}, Verdict::Refused},
        {"refused lines still count", {{0, 120}, {1, 80}, {2, 80}, {3, 80}, {4, 40}}, Verdict::Disconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        talvoro::testing::ServerQuotaModel server;
        Verdict v = Verdict::Passed;
        for (const auto& l : c.lines)
            v = server.line(l.first, l.second);
        EXPECT_EQ(int(v), int(c.last));
    }
}

TEST_F(PacingTest, NoQueueTimeTripsTheServersQuota) {
    // Lines of many lengths, queued together, under every setting from none
    // to the old default, at every phase of the server's second.
    const QList<QList<int>> batches = {
        {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
        {40, 41, 40, 41, 80, 81, 120, 121, 160, 1, 1, 1},
        {95, 50, 95, 50, 95, 50, 95, 50},
        {160, 160, 160, 1, 160, 1, 1, 1, 1},
    };
    for (const char* queueTime : {"0", "1", "10", "80", "250", "-50"}) {
        for (const QList<int>& lengths : batches) {
            store.writeSetting("Stored", "QueueTime", queueTime);
            store.writeSetting("Stored", "QueueAge", "4000000");
            clock.advance(600000);
            QList<QByteArray> lines;
            for (int n : lengths)
                lines.append(QByteArray(n, 'q'));
            const QList<uint32_t> times = run(lines);
            ASSERT_EQ(times.size(), lengths.size()) << queueTime;
            for (int phase : {0, 1, 250, 500, 750, 999}) {
                SCOPED_TRACE(::testing::Message() << "QueueTime " << queueTime << ", phase " << phase
                                                  << ", first length " << lengths.first());
                talvoro::testing::ServerQuotaModel server;
                for (qsizetype i = 0; i < times.size(); ++i)
                    EXPECT_EQ(server.line(int64_t(times[i]) + phase, lengths[i]), Verdict::Passed)
                        << "line " << i << " at " << times[i];
            }
        }
    }
}

TEST_F(PacingTest, TheWrittenWaitIsTheLeastAndTheQuotaAddsWhatItNeeds) {
    struct Case {
        const char* queueTime;
        QList<QByteArray> lines;
        QList<uint32_t> times;
    } cases[] = {
        // Written waits alone: 300, then 30 + 600, then 30 + 900 ...; the
        // fifth short line waits until the first has left the window.
        {"0", {"a", "b", "c", "d", "e"}, {0, 300, 930, 1860, 6250}},
        // Long written waits need nothing more (the previous line had 1 byte).
        // One burst credit decays after 7 s.
        {"250", QList<QByteArray>(5, QByteArray(10, 'l')), {0, 2830, 6230, 9930, 13630}},
        // Two lines counting two each fill the window; the third waits
        // (the previous line had 10 bytes).
        {"0", {QByteArray(80, 'x'), QByteArray(80, 'y'), "z"}, {0, 600, 6250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queueTime);
        store.writeSetting("Stored", "QueueTime", c.queueTime);
        clock.advance(600000);
        EXPECT_EQ(run(c.lines), c.times);
    }
}

TEST_F(PacingTest, TheShippedQueueTimeIsLivelierAndLongLinesStillWaitForTheQuota) {
    // Replies of 20, 50 and 95 bytes queued together after a quiet spell.
    const QList<QByteArray> replies = {QByteArray(20, 'a'), QByteArray(50, 'b'), QByteArray(95, 'c')};
    struct Case {
        const char* queueTime;
        QList<uint32_t> times;
    } cases[] = {
        // 20 x 250 + 300, then 50 x 250 + 20 x 30 + 600.
        {"250", {0, 5300, 19000}},
        // 20 x 10 + 300, then the 95 bytes (3 counts) wait until the 20 and
        // 50 bytes (1 + 2 counts) have left the window: 500 + 6250.
        {"10", {0, 500, 6750}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queueTime);
        store.writeSetting("Stored", "QueueTime", c.queueTime);
        talk.queue.QueueDelay(false, ""); // no previous line
        clock.advance(600000);
        EXPECT_EQ(run(replies), c.times);
    }
}

TEST_F(PacingTest, QuotaNumbersComeFromTheSettings) {
    store.writeSetting("Stored", "QueueTime", "0");
    struct Case {
        QMap<QString, QString> settings;
        QList<uint32_t> times;
    } cases[] = {
        // From the second case on, the previous line had 1 byte (30 ms more).
        {{}, {0, 300, 930, 1860, 6250}},
        {{{"QuotaRefuse", "3"}}, {0, 330, 6250, 7180, 12500}},
        {{{"QuotaSeconds", "2"}}, {0, 330, 960, 1890, 3250}},
        {{{"QuotaBytes", "200"}}, {0, 330, 960, 1890, 6250}},
        {{{"QuotaRefuse", "banana"}, {"QuotaSeconds", "-3"}}, {0, 330, 960, 1890, 6250}},
    };
    for (const Case& c : cases) {
        store.values.clear();
        store.writeSetting("Stored", "QueueTime", "0");
        for (auto it = c.settings.begin(); it != c.settings.end(); ++it)
            store.writeSetting("Stored", it.key(), it.value());
        clock.advance(600000);
        EXPECT_EQ(run({"a", "b", "c", "d", "e"}), c.times) << c.settings.keys().join(",").toStdString();
    }
}

TEST_F(PacingTest, BoundAndAgeDropTheOldestAndSaySoOncePerBacklog) {
    struct Case {
        const char* limit;
        const char* age;
        int lines;              // queued at once, 10 bytes each
        QList<QByteArray> sent; // what went out, in order
    } cases[] = {
        // The first goes at once; of the nine behind it the newest three stay.
        {"3", "1000", 10, {"line 0", "line 7", "line 8", "line 9"}},
        // About 7 s each (6 x 1000 ms and more): lines older than 25 s expire.
        {"100", "25", 6, {"line 0", "line 1", "line 2", "line 3"}},
        // Missing settings: 20 lines, 30 s.
        {nullptr, nullptr, 24, {"line 0", "line 4", "line 5", "line 6", "line 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        store.values.clear();
        store.writeSetting("Stored", "QueueTime", "1000");
        if (c.limit)
            store.writeSetting("Stored", "QueueLimit", c.limit);
        if (c.age)
            store.writeSetting("Stored", "QueueAge", c.age);
        clock.advance(600000);
        packets.clear();
        console.lines.clear();
        for (int i = 0; i < c.lines; ++i)
            talk.queue.AddQueue(QString("line %1").arg(i).leftJustified(6));
        clock.advance(24u * 3600 * 1000);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(view.queue, QStringList());
        const QStringList behind = console.lines.filter("[BOT] The outgoing queue is behind");
        EXPECT_EQ(behind.size(), 1) << console.lines.join("\n").toStdString();
        const int dropped = int(c.lines - c.sent.size());
        EXPECT_EQ(console.lines.filter("[BOT] The outgoing queue caught up").value(0).toStdString(),
                  QString("[BOT] The outgoing queue caught up; %1 lines were dropped.").arg(dropped).toStdString());
        // Dropped lines are neither echoed nor logged as said.
        for (const QString& said : console.logged.filter("<Zorva> "))
            EXPECT_TRUE(c.sent.contains(said.mid(8).toLatin1())) << said.toStdString();
        console.logged.clear();
    }
}

TEST_F(PacingTest, OnlyLinesWrittenToAChatConnectionAreShownLoggedAndCounted) {
    store.writeSetting("Stored", "QueueTime", "10");
    talk.queue.SendReply("first\r\nsecond\r\nthird", false, "");
    talk.queue.SendReply("psst", true, "Bob");
    EXPECT_EQ(sent(), QList<QByteArray>{"first"});
    // The server closes the connection while three lines wait.
    connections[0].LoggedOn = false;
    talk.queue.OnConnectionClosed();
    EXPECT_TRUE(view.queue.isEmpty());
    clock.advance(600000);
    EXPECT_EQ(sent(), QList<QByteArray>{"first"});
    EXPECT_EQ(console.logged.filter("<Zorva>"), QStringList{"<Zorva> first"});
    EXPECT_EQ(view.sent, 1);
    EXPECT_EQ(console.lines.filter("[BOT] ").value(0),
              "[BOT] The connection closed: 3 queued lines were not sent.");

    // Lines that come while not in chat are not sent, and that is said.
    console.lines.clear();
    talk.queue.SendReply("late", false, "");
    EXPECT_EQ(sent(), QList<QByteArray>{"first"});
    EXPECT_EQ(console.lines, QStringList{"[BOT] Not in chat: 1 line was not sent."});

    // A socket that takes nothing: nothing is shown as said.
    connections[0].LoggedOn = true;
    talk.sendChatCommand() = [](const QByteArray&, uint16_t) { return false; };
    console.lines.clear();
    talk.queue.SendReply("into the void", false, "");
    EXPECT_EQ(console.lines, QStringList{"[BOT] Not in chat: 1 line was not sent."});
    EXPECT_EQ(console.logged.filter("<Zorva>"), QStringList{"<Zorva> first"});
    EXPECT_EQ(view.sent, 1);
    EXPECT_EQ(store.readSetting("Stored", "Channel"), "1");
}


TEST_F(PacingTest, ModerationLinesGoFirstNeverExpireAndWaitOnlyForTheQuota) {
    store.writeSetting("Stored", "QueueTime", "10");
    store.writeSetting("Stored", "QueueLimit", "3");
    talk.queue.AddQueue("chatter one");
    for (int i = 0; i < 5; ++i) talk.queue.AddQueue("chatter " + QString::number(i + 2));
    for (int i = 0; i < 30; ++i)
        talk.queue.AddQueue("/ban raider" + QString::number(i), OutgoingQueue::Priority::Moderation);
    // The line in flight stays first; the bans come next, all 30 of them, in
    // order; of the chatter only the newest three wait behind them.
    EXPECT_EQ(view.queue.size(), 1 + 30 + 3);
    EXPECT_EQ(view.queue[1], "/ban raider0");
    EXPECT_EQ(view.queue[31], "chatter 4");
    clock.advance(10 * 60 * 1000);
    const QList<QByteArray> lines = sent();
    ASSERT_EQ(lines.size(), 1 + 30); // the chatter was older than QueueAge by then
    for (int i = 0; i < 30; ++i) EXPECT_EQ(lines[1 + i], "/ban raider" + QByteArray::number(i));
    // Back to back as the quota allows: four lines per window, never refused.
    talvoro::testing::ServerQuotaModel server;
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(server.line(sendTicks[i], lines[i].size()), talvoro::testing::ServerQuotaModel::Verdict::Passed) << i;
    EXPECT_LT(sendTicks.last() - sendTicks.first(), 31u * 6250u / 4u + 6250u);
    // A waiting moderation line can be taken back.
    talk.queue.AddQueue("/kick a", OutgoingQueue::Priority::Moderation);
    talk.queue.AddQueue("/kick b", OutgoingQueue::Priority::Moderation);
    EXPECT_EQ(talk.queue.moderationWaiting(), 1); // "/kick a" went at once
    EXPECT_EQ(talk.queue.withdrawModeration("/kick b"), 1);
    clock.advance(60000);
    EXPECT_EQ(sent().last(), "/kick a");
}

} // namespace
} // namespace talvoro::talk::testing
