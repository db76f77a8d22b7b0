// Commands: who may give which, answers by talk, whisper or console, the
// robot's own commands unchanged, and nobody acting on an equal or higher rank.
#include "keeperfixture.h"

using namespace talvoro::keeper::testing;

namespace {

struct RankCase {
    const char* speaker; // rank from the list below; "boss" is the master
    const char* line;
    bool obeyed;
};

} // namespace

TEST_F(KeeperTest, TheTableDecidesWhoMayUseACommand) {
    enter("Keep", 0x08);
    addUser("low", 1);
    addUser("mod", 50);
    addUser("admin", 150);
    addUser("target", 10);
    const std::vector<RankCase> cases = {
        {"low", "!seen target", true},     // seen: 1
        {"low", "!kick target", false},    // kick: 20
        {"mod", "!kick target", true},
        {"mod", "!add target 5", false},   // add: 80
        {"admin", "!add target 5", true},
        {"admin", "!say hello", false},    // the robot's own commands: 200
        {"boss", "!say hello", true},
    };
    for (const RankCase& c : cases) {
        const qsizetype before = sent().size();
        says(c.speaker, c.line);
        drain(10000);
        const QList<QByteArray> out = sent().mid(before);
        const bool refused = !out.isEmpty() && out.first().contains("needs rank");
        EXPECT_EQ(!refused, c.obeyed) << c.speaker << ": " << c.line << " -> "
                                      << QByteArray(out.join(" | ")).constData();
    }
}

TEST_F(KeeperTest, TheRobotsOwnCommandsBehaveAsBeforeAndOthersTalkToTheEngine) {
    enter();
    says("boss", "!say   hello there");
    says("boss", "!jump"); // not a command: nothing at all, as before
    drain(10000);
    EXPECT_EQ(sent(), QList<QByteArray>({"hello there"}));
    EXPECT_TRUE(engine->inputs.isEmpty());
    // Someone without a rank is ordinary talk for the reply policy, as today,
    // even with the trigger.
    drain(30000); // past the guard after entering the channel
    says("stranger", "!ban boss");
    drain(10000);
    EXPECT_TRUE(talk.times.hasTalkReply);
    EXPECT_TRUE(db->audit(10)->isEmpty());
    // The operator's "//" line runs the same commands at rank 200.
    op("say typed");
    drain(10000);
    EXPECT_EQ(sent().last(), "typed");
}

TEST_F(KeeperTest, AWhisperedCommandIsAnsweredByWhisperAndTheOperatorOnTheConsole) {
    enter();
    addUser("mod", 100);
    whispers("mod", "!add newbie 10 S");
    drain(10000);
    ASSERT_FALSE(sent().isEmpty());
    EXPECT_EQ(sent().last(), "/w mod newbie: rank 10, flags S.");
    says("mod", "!whois newbie");
    drain(10000);
    EXPECT_TRUE(sent().last().startsWith("newbie: rank 10, flags S, set by mod")) << sent().last().constData();
    op("whois newbie");
    EXPECT_TRUE(keeperLines().last().startsWith("newbie: rank 10")) << keeperLines().join("\n").toStdString();
}

TEST_F(KeeperTest, NobodyActsOnAnEqualOrHigherRankNorGivesOneAsHighAsTheirOwn) {
    enter("Keep", 0x08);
    addUser("mod", 90);
    addUser("peer", 90);
    addUser("chief", 120);
    joins("peer");
    const QList<std::pair<QString, QString>> refusals = {
        {"kick peer", "peer has rank 90; yours is 90."},
        {"ban chief", "chief has rank 120; yours is 90."},
        {"ban *e*", "That mask covers someone of rank 120; yours is 90."},
        {"rem peer", "peer has rank 90; yours is 90."},
        {"add someone 90", "You may give ranks below your own (90)."},
        {"ban zorva", "That would include me."},
    };
    for (const auto& [line, expected] : refusals) {
        const qsizetype before = sent().size();
        whispers("mod", ("!" + line).toLatin1());
        drain(10000);
        ASSERT_GT(sent().size(), before) << line.toStdString();
        const QByteArray answer = sent().last();
        EXPECT_TRUE(answer.startsWith("/w mod ")) << answer.constData();
        EXPECT_EQ(answer.mid(7), expected.toLatin1()) << line.toStdString();
    }
    // Nothing was sent to the server and nothing changed.
    for (const QByteArray& line : sent()) EXPECT_FALSE(line.startsWith("/kick") || line.startsWith("/ban")) << line.constData();
    EXPECT_EQ(keeper->users().entries().size(), 3);
}

TEST_F(KeeperTest, AGreetOrIdleTextTooLongToSendIsRefusedWhenSet) {
    enter();
    op("greet " + QString(170, 'g')); // 170 + a name of up to 32 > the 160 the quota lets through
    EXPECT_TRUE(keeperLines().last().startsWith("That text is")) << keeperLines().last().toStdString();
    EXPECT_TRUE(store.readSetting("Keeper", "GreetText").isEmpty());
    op("idle " + QString(170, 'i'));
    EXPECT_TRUE(keeperLines().last().startsWith("That text is"));
    op("greet Welcome, %user!");
    op("greet on");
    EXPECT_EQ(store.readSetting("Keeper", "GreetText"), "Welcome, %user!");
    joins("kim");
    drain(10000);
    EXPECT_EQ(sent().last(), "Welcome, kim!");
}
