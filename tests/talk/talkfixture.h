// A conversation wired to recording fakes, a manual clock, a fake engine and
// a fake socket that frames each SID_CHATCOMMAND as the packet builder does.
#pragma once

#include "connectionrecord.h"
#include "conversation.h"
#include "fakes.h"
#include "manualclock.h"
#include "robotcontext.h"
#include "settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace talvoro::talk::testing {

using talvoro::testing::ManualClock;
using talvoro::testing::MemorySettings;
using talvoro::testing::RecordingConsole;
using talvoro::testing::RecordingView;

class FakeEngine : public EngineObject {
  public:
    int32_t initialize(const QByteArray& path, int32_t* retVal) override {
        calls.append("initialize " + path);
        *retVal = initOk ? 1 : 0;
        return initOk ? Done : NotDone;
    }
    int32_t loadvars(const QByteArray& path, int32_t* retVal) override {
        calls.append("loadvars " + path);
        *retVal = varsOk ? 1 : 0;
        return varsOk ? Done : NotDone;
    }
    int32_t respond(const QByteArray& text, QByteArray* reply) override {
        calls.append("respond " + text);
        inputs.append(text);
        if (!answers)
            return NotDone;
        *reply = answer(text);
        return Done;
    }
    int32_t stripurl(const QByteArray& text, QByteArray* result) override {
        *result = text;
        return Done;
    }
    int32_t setUserName(const QByteArray& name) override {
        userName = name;
        return Done;
    }
    // The standard mode's Unicode road, recorded apart.
    int32_t respondText(const QString& text, QString* reply) override {
        calls.append("respondText " + text.toUtf8());
        textInputs.append(text);
        if (!answers)
            return NotDone;
        *reply = textAnswer(text);
        return Done;
    }
    int32_t stripurlText(const QString& text, QString* result) override {
        *result = text;
        return Done;
    }
    int32_t setUserNameText(const QString& name) override {
        textUserName = name;
        return Done;
    }
    int32_t botName(QString* name) override {
        if (personalityName.isEmpty())
            return NotDone;
        *name = personalityName;
        return Done;
    }

    bool initOk = true;
    bool varsOk = true;
    bool answers = true;
    std::function<QByteArray(const QByteArray&)> answer = [](const QByteArray&) {
        return QByteArray("ok");
    };
    QList<QByteArray> calls;
    QList<QByteArray> inputs; // every line handed to respond
    QByteArray userName;
    std::function<QString(const QString&)> textAnswer = [](const QString&) { return QStringLiteral("ok"); };
    QList<QString> textInputs; // every line handed to respondText
    QString textUserName;
    QString personalityName; // the engine's "botname"; empty: none
};

constexpr uint32_t kWhisper = 0x04, kTalk = 0x05;

// SID_CHATEVENT as the server sends it.
inline QByteArray chatEvent(uint32_t id, const QByteArray& user, const QByteArray& text, uint32_t flags = 0) {
    QByteArray p("\xFF\x0F\0\0", 4);
    auto dword = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p.append(char((v >> (8 * i)) & 0xFF));
    };
    dword(id);
    dword(flags);
    for (int i = 0; i < 4; ++i)
        dword(0);
    p += user;
    p += '\0';
    p += text;
    p += '\0';
    p[2] = char(p.size() & 0xFF);
    p[3] = char(p.size() >> 8);
    return p;
}

class TalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        savedCwd = QDir::currentPath();
        settings.operate = true;
        settings.master = "boss";
        settings.trigger = "!";
        settings.botType = "default";
        connections[0].UniqueName = "Zorva";
        connections[0].Username = "Zorva";
        connections[0].LoggedOn = true;
        talk.sendChatCommand() = [this](const QByteArray& text, uint16_t index) {
            QByteArray p("\xFF\x0E\0\0", 4);
            p += text;
            p += '\0';
            p[2] = char(p.size() & 0xFF);
            p[3] = char(p.size() >> 8);
            packets.append(p);
            sendTicks.append(clock.tickCount());
            indexes.append(index);
            return true;
        };
        auto owned = std::make_unique<FakeEngine>();
        engine = owned.get();
        talk.binding.setAIML(std::move(owned));
    }
    void TearDown() override { QDir::setCurrent(savedCwd); }

    // The texts of every SID_CHATCOMMAND sent so far.
    QList<QByteArray> sent() const {
        QList<QByteArray> out;
        for (const QByteArray& p : packets)
            out.append(p.mid(4, p.size() - 5));
        return out;
    }
    // A [Talk] setting, read as a reload reads it.
    void talkSetting(const QString& key, const QString& value) {
        store.writeSetting("Talk", key, value);
        talk.readSettings();
    }
    void event(uint32_t id, const QByteArray& user, const QByteArray& text, uint32_t flags = 0) {
        talk.handleChatEvent(chatEvent(id, user, text, flags), 0);
    }

    QTemporaryDir home;
    QString savedCwd;
    ManualClock clock{100000};
    MemorySettings store;
    Settings settings;
    RecordingConsole console;
    Connections connections;
    RecordingView view;
    RobotContext ctx{store, settings, console, connections, view, clock, clock, home.path()};
    Conversation talk{ctx};
    FakeEngine* engine = nullptr;
    QList<QByteArray> packets;
    QList<uint16_t> indexes;
    QList<uint32_t> sendTicks;
};

} // namespace talvoro::talk::testing
