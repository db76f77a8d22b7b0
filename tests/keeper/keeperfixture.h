// A conversation with the channel keeper wired in as the robot wires it, on
// a manual clock, a recording "socket" and a real SQLite Keeper.db in a
// temporary folder.
#pragma once

#include "keeper.h"
#include "loopbackserver.h"
#include "sqlitestore.h"
#include "talkfixture.h"

#include <QTimeZone>
#include <memory>

namespace talvoro::keeper::testing {

using talvoro::talk::testing::chatEvent;

constexpr uint32_t kJoin = 0x02, kLeave = 0x03, kWhisper = 0x04, kTalk = 0x05, kChannel = 0x07,
                   kFlags = 0x09, kInfo = 0x12, kError = 0x13;

// The kicks, bans and unbans among the lines sent.
inline QList<QByteArray> moderation(const QList<QByteArray>& lines) {
    QList<QByteArray> out;
    for (const QByteArray& l : lines)
        if (l.startsWith("/kick") || l.startsWith("/ban") || l.startsWith("/unban")) out.append(l);
    return out;
}

// SID_CHATEVENT with flags, as the server sends it.
inline QByteArray flaggedEvent(uint32_t id, uint32_t flags, const QByteArray& user, const QByteArray& text) {
    return talvoro::testing::LoopbackServer::chatEvent(id, flags, user, text);
}

class KeeperTest : public talvoro::talk::testing::TalkTest {
  protected:
    void SetUp() override {
        TalkTest::SetUp();
        store.writeSetting("Keeper", "Enabled", "True");
        db = std::make_unique<store::SqliteStore>(home.path() + "/Keeper.db", nullptr);
        ASSERT_TRUE(db->open().ok);
        start();
        talk.sendChatCommand() = [this](const QByteArray& text, uint16_t) {
            packets.append(QByteArray("\xFF\x0E\0\0", 4) + text + '\0');
            sendTicks.append(clock.tickCount());
            if (keeper)
                keeper->lineSent(text);
            return true;
        };
    }
    void TearDown() override {
        keeper.reset();
        TalkTest::TearDown();
    }
    void start() {
        keeper = std::make_unique<Keeper>(ctx, talk, *db, [this] {
            return base.addMSecs(qint64(uint32_t(clock.tickCount() - 100000)));
        });
        talk.events.observe = [this](const ChatEvent& event) { keeper->chatEvent(event); };
        talk.events.command = [this](const ChatName& user, const QString& command, const QByteArray& raw,
                                     bool whisper) { return keeper->chatCommand(user, command, raw, whisper); };
        talk.policy.silenced = [this](const ChatName& user) { return keeper->silences(user); };
    }
    // The robot is in `channel` with these flags.
    void enter(const QByteArray& channel = "Keep", uint32_t flags = 0) {
        event(kChannel, "Zorva", channel);
        robotFlags(flags);
    }
    void robotFlags(uint32_t flags) { talk.handleChatEvent(flaggedEvent(kFlags, flags, "Zorva", ""), 0); }
    void joins(const QByteArray& user, uint32_t flags = 0) {
        talk.handleChatEvent(flaggedEvent(kJoin, flags, user, "RATS"), 0);
    }
    void says(const QByteArray& user, const QByteArray& text) { event(kTalk, user, text); }
    void whispers(const QByteArray& user, const QByteArray& text) { event(kWhisper, user, text); }
    void op(const QString& line) { keeper->operatorCommand(line); }
    void addUser(const QString& name, int rank, const QString& flags = {}) {
        store::UserEntry e;
        e.name = name;
        e.rank = rank;
        e.flags = flags;
        e.changedBy = "test";
        e.changedAt = base;
        ASSERT_TRUE(db->putUser(e).ok);
        keeper->reload();
    }
    // Lets the queue send everything it holds, as the quota allows.
    void drain(uint32_t ms = 600000) { clock.advance(ms); }
    QList<store::AuditRecord> auditTrail() {
        QString error;
        auto list = db->audit(1000, &error);
        EXPECT_TRUE(list.has_value()) << error.toStdString();
        // Never empty, so a test can look at the newest record without guarding.
        return list && !list->isEmpty() ? *list : QList<store::AuditRecord>{store::AuditRecord{}};
    }
    QStringList keeperLines() const {
        QStringList out;
        for (const QString& l : console.lines)
            if (l.startsWith("[KEEPER] "))
                out.append(l.mid(9));
        return out;
    }

    QDateTime base = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
    std::unique_ptr<store::SqliteStore> db;
    std::unique_ptr<Keeper> keeper;
};

} // namespace talvoro::keeper::testing
