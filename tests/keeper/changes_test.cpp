// What the keeper hands a front end for an operator's command (done,
// refused and why, passed on, the actions it sent), and the audit record of
// every change of a list or a setting, with what it was and what it became.
#include "keeperfixture.h"

using namespace talvoro;
using namespace talvoro::keeper;
using namespace talvoro::keeper::testing;

namespace {

QString outcomeWord(CommandOutcome::Kind kind) {
    switch (kind) {
    case CommandOutcome::Kind::Done: return "done";
    case CommandOutcome::Kind::Sent: return "sent";
    case CommandOutcome::Kind::Refused: return "refused";
    case CommandOutcome::Kind::NotACommand: return "none";
    }
    return {};
}

} // namespace

TEST_F(KeeperTest, AnOperatorsCommandSaysWhatBecameOfIt) {
    enter("Keep", 0x08);
    joins("pest");
    const struct {
        const char* line;
        const char* kind;
        const char* answer;
    } cases[] = {
        {"add alice 100 SD", "done", "alice: rank 100, flags DS."},
        {"add alice 200", "refused", "You may give ranks below your own (200)."},
        {"add * 10", "refused", ""},
        {"add bob", "refused", "Use: add NAME RANK [FLAGS|-] [expires=DURATION|never] [channel=NAME], RANK 0 to 200."},
        {"add carol 50 - expires=12h channel=Keep%20Two", "done", "carol: rank 50, until 2026-12-16T00:00:00Z, in keep two."},
        {"add dave 50 expires=soon", "refused", "expires= takes a duration such as 30m, 12h, 7d, 2w, or never."},
        {"rem carol", "refused", "carol is not on the list."},
        {"rem carol channel=keep%20two", "done", "carol removed."},
        {"whois alice", "done", ""},
        {"safedel nobody", "refused", "nobody has no S flag."},
        {"padd ab", "refused", "A phrase ban needs at least 3 characters."},
        {"protect preview", "done", ""},
        {"ignore pest", "sent", ""},
        {"nosuchword", "none", ""},
    };
    for (const auto& c : cases) {
        const CommandOutcome o = keeper->operatorCommand(c.line);
        EXPECT_EQ(outcomeWord(o.kind), c.kind) << c.line << ": " << o.answers.join(" | ").toStdString();
        if (*c.answer) {
            EXPECT_EQ(o.answers.join(' '), c.answer) << c.line;
        }
        EXPECT_EQ(keeper->lastOutcome().answers, o.answers) << c.line;
    }
    // A kick names the action it sent and its audit record.
    const quint64 ran = keeper->operatorCommandsRun();
    const CommandOutcome kick = keeper->operatorCommand("kick pest go");
    EXPECT_EQ(keeper->operatorCommandsRun(), ran + 1);
    ASSERT_EQ(kick.actions.size(), 1);
    EXPECT_EQ(kick.actions.first().action, "kick");
    EXPECT_EQ(kick.actions.first().target, "pest");
    QList<ActionResult> results;
    keeper->onActionResult = [&](const ActionResult& r) { results << r; };
    drain(1000);
    event(kInfo, "", "pest has been kicked by Zorva (go).");
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.first().auditId, kick.actions.first().auditId);
    EXPECT_TRUE(results.first().ok);
}

TEST_F(KeeperTest, EveryChangeOfAListOrASettingIsAuditedWithBeforeAndAfter) {
    enter("Keep", 0x08);
    op("add alice 100 S");
    op("add alice 120");
    op("safedel alice");
    op("rem alice");
    op("padd buy gold");
    op("pdel buy gold");
    op("greet Hello %user");
    op("idle 30");
    whispers("Boss", "!shitadd eve flooding");
    op("undo");
    QStringList trail;
    for (const store::AuditRecord& r : auditTrail())
        trail.prepend(QStringList{r.actor, r.action, r.target, r.before, r.after}.join(" | "));
    const QStringList want = {
        "operator | add | alice |  | alice 100 S",
        "operator | add | alice | alice 100 S | alice 120 S",
        "operator | safedel | alice | alice 120 S | alice 120",
        "operator | rem | alice | alice 120 | ",
        "operator | padd | buy gold |  | buy gold",
        "operator | pdel | buy gold | buy gold | ",
        "operator | set | [Keeper] GreetText |  | Hello %user",
        "operator | set | [Keeper] IdleMinutes |  | 30",
        "Boss | ban-list | eve |  | eve 0 B reason=flooding",
        "operator | undo | buy gold |  | buy gold",
    };
    EXPECT_EQ(trail, want) << trail.join("\n").toStdString();
}
