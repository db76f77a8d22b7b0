// Whom the chat engine does not answer while the keeper runs: a flooder
// (talk or whispers: both earn strikes) until the strike fades, and a
// chatter banned by the list unless the S flag keeps them safe.
#include "keeperfixture.h"

using namespace talvoro::keeper::testing;

namespace {

struct Silence : KeeperTest {
    void SetUp() override {
        KeeperTest::SetUp();
        store.writeSetting("Keeper", "FloodLines", "3");
        keeper->reload();
        enter("Keep", 0x08);
        drain(2000); // past the guard after entering the channel
    }
    // Whether the engine was asked about this line, after the spacing of answers.
    bool answered(uint32_t id, const QByteArray& user, const QByteArray& text) {
        drain(3000);
        const qsizetype before = engine->inputs.size();
        event(id, user, text);
        return engine->inputs.size() > before;
    }
};

} // namespace

TEST_F(Silence, FloodersAndBannedChattersGetNoChatAnswers) {
    struct Case {
        const char* what;
        uint32_t id;
        const char* user;
        std::function<void()> before;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"anyone", kTalk, "kim", {}, true},
        {"a whisper", kWhisper, "kim", {}, true},
        {"banned on the list", kTalk, "pest", [this] { addUser("pest", 0, "B"); }, false},
        {"banned, whispering", kWhisper, "pest", {}, false},
        {"banned but safe", kTalk, "friend", [this] { addUser("friend", 0, "BS"); }, true},
        {"a talk flooder", kTalk, "chatty",
         [this] {
             for (int i = 0; i < 4; ++i) says("chatty", "spam spam");
         },
         false},
        {"the same flooder whispering", kWhisper, "chatty", {}, false},
        {"a whisper flooder", kWhisper, "wisp",
         [this] {
             for (int i = 0; i < 4; ++i) whispers("wisp", "hey hey");
         },
         false},
        {"the whisper flooder talking", kTalk, "wisp", {}, false},
    };
    for (const Case& c : cases) {
        if (c.before) c.before();
        EXPECT_EQ(answered(c.id, c.user, "hello there"), c.answered) << c.what;
    }
    // The whispered flood earned its warning like talk does.
    EXPECT_TRUE(sent().contains("/w wisp Please slow down, or you will be kicked.")) << QByteArray(sent().join(" | ")).constData();
    // A strike fades: the flooder is answered again.
    drain(121000);
    EXPECT_TRUE(answered(kTalk, "chatty", "hello again"));
}

TEST_F(Silence, AWhisperFloodFromSomeoneAwayIsNeverAKick) {
    // Strikes grow as for talk; a kick needs the flooder in the channel.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) whispers("wisp", "hey hey");
        drain(9000);
    }
    for (const QByteArray& line : sent()) EXPECT_FALSE(line.startsWith("/kick")) << line.constData();
    EXPECT_EQ(auditTrail().first().action, "kick");
    EXPECT_EQ(auditTrail().first().result, "not done: not in the channel");
}
