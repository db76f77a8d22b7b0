// The cases every keeper store backend passes alike: the lists' keys and
// replacements, the audit order, seen merges, whole copies, and the scripts'
// key-value data with its bounds.
#include "storecases.h"

#include <QDateTime>

namespace talvoro::store::testing {

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 12, 1), QTime(8, 30, 0, 250), Qt::UTC);

using Pairs = QList<QPair<QString, QString>>;

Pairs dataOf(KeeperStore& s, const QString& script) {
    QString why;
    const auto d = s.scriptData(script, &why);
    EXPECT_TRUE(d.has_value()) << why.toStdString();
    return d.value_or(Pairs{});
}

} // namespace

TEST_P(StoreCases, UsersAndPhrasesAreKeyedByNameAndChannel) {
    KeeperStore& s = store();
    std::optional<UserEntry> replaced;
    ASSERT_TRUE(s.putUser(UserEntry{"guest", 20, "S", "", "op", t0, {}, ""}, &replaced));
    EXPECT_FALSE(replaced);
    ASSERT_TRUE(s.putUser(UserEntry{"guest", 40, "", "clan only", "op", t0, {}, "clan x"}, &replaced));
    EXPECT_FALSE(replaced) << "another channel is another entry";
    ASSERT_TRUE(s.putUser(UserEntry{"guest", 30, "D", "it's; DROP TABLE users", "op", t0.addSecs(1), t0.addDays(1), ""},
                          &replaced));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->rank, 20);
    EXPECT_EQ(replaced->flags, "S");
    std::optional<UserEntry> removed;
    ASSERT_TRUE(s.removeUser("guest", "clan x", &removed));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->reason, "clan only");
    ASSERT_TRUE(s.removeUser("nobody", "", &removed));
    EXPECT_FALSE(removed);

    const auto users = s.users();
    ASSERT_TRUE(users && users->size() == 1);
    EXPECT_EQ(users->at(0).rank, 30);
    EXPECT_EQ(users->at(0).reason, "it's; DROP TABLE users");
    EXPECT_EQ(users->at(0).expires, t0.addDays(1));
    EXPECT_EQ(users->at(0).changedAt, t0.addSecs(1));

    ASSERT_TRUE(s.putPhrase(PhraseBan{"buy gold", "op", t0, ""}));
    ASSERT_TRUE(s.putPhrase(PhraseBan{"buy gold", "op", t0, "clan x"}));
    ASSERT_TRUE(s.putPhrase(PhraseBan{"buy gold", "admin", t0.addSecs(5), ""}));
    ASSERT_TRUE(s.removePhrase("buy gold", "clan x"));
    const auto phrases = s.phrases();
    ASSERT_TRUE(phrases && phrases->size() == 1);
    EXPECT_EQ(phrases->at(0).addedBy, "admin");
    EXPECT_EQ(phrases->at(0).addedAt, t0.addSecs(5));
}

TEST_P(StoreCases, AuditIsNewestFirstAndSeenMerges) {
    KeeperStore& s = store();
    QList<qint64> ids;
    for (const char* action : {"ban", "kick", "unban"}) {
        AuditRecord r{0, t0, "RobotA", "op", action, "spammer", "", "", "clan x"};
        ASSERT_TRUE(s.appendAudit(r));
        ids << r.id;
    }
    EXPECT_TRUE(ids[0] < ids[1] && ids[1] < ids[2]);
    ASSERT_TRUE(s.setAuditResult(ids[0], "spammer has been banned."));
    const auto trail = s.audit(2);
    ASSERT_TRUE(trail && trail->size() == 2);
    EXPECT_EQ(trail->at(0).action, "unban");
    EXPECT_EQ(trail->at(1).action, "kick");
    EXPECT_EQ(s.audit(10)->last().result, "spammer has been banned.");

    ASSERT_TRUE(s.noteSeen(SeenRecord{"spammer", t0, {}, t0.addSecs(3), "cheap gold", "clan x", "RobotA"}));
    ASSERT_TRUE(s.noteSeen(SeenRecord{"spammer", {}, t0.addSecs(9), {}, "", "", ""}));
    const auto seen = s.seen("spammer");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->lastJoin, t0);
    EXPECT_EQ(seen->lastLeave, t0.addSecs(9));
    EXPECT_EQ(seen->lastLine, "cheap gold");
    EXPECT_EQ(seen->channel, "clan x");
    EXPECT_FALSE(s.seen("nobody").has_value());
}

TEST_P(StoreCases, ScriptDataIsKeptPerScriptAndSurvivesReopening) {
    KeeperStore& s = store();
    const QString awkward = "it's \"quoted\"; DROP TABLE script_data; --\nünï ✓ 𝄞";
    ASSERT_TRUE(s.putScriptData("greet", "visits", QString("n:3")));
    ASSERT_TRUE(s.putScriptData("greet", "last", awkward));
    ASSERT_TRUE(s.putScriptData("greet", "empty", QString("")));
    ASSERT_TRUE(s.putScriptData("other", "visits", QString("n:99")));
    ASSERT_TRUE(s.putScriptData("greet", "visits", QString("n:4"))); // replaces
    ASSERT_TRUE(s.putScriptData("greet", "gone", QString("b:1")));
    ASSERT_TRUE(s.putScriptData("greet", "gone", std::nullopt));
    ASSERT_TRUE(s.putScriptData("greet", "never there", std::nullopt));

    const Pairs greet{{"empty", ""}, {"last", awkward}, {"visits", "n:4"}};
    EXPECT_EQ(dataOf(s, "greet"), greet);
    EXPECT_EQ(dataOf(s, "other"), (Pairs{{"visits", "n:99"}}));
    EXPECT_TRUE(dataOf(s, "unknown").isEmpty());
    EXPECT_TRUE(dataOf(s, "GREET").isEmpty()) << "script names are exact";

    reopen();
    EXPECT_EQ(dataOf(store(), "greet"), greet);
}

TEST_P(StoreCases, ScriptDataRefusesWhatItWouldHaveToCut) {
    KeeperStore& s = store();
    struct Case {
        const char* what;
        QString script, key, value;
        bool ok;
        const char* says;
    };
    const QString euro(1, QChar(0x20AC)); // three bytes in UTF-8
    const Case cases[] = {
        {"longest key", "s", QString(200, 'k'), "v", true, ""},
        {"key one too long", "s", QString(201, 'k'), "v", false, "200 characters"},
        {"long key of wide characters", "s", QString("𝄞").repeated(200), "v", true, ""},
        {"largest value", "s", "big", QString(64 * 1024, 'v'), true, ""},
        {"value one byte too large", "s", "big", QString(64 * 1024 + 1, 'v'), false, "64 KiB"},
        {"value too large in UTF-8", "s", "big", euro.repeated(64 * 1024 / 3 + 1), false, "64 KiB"},
        {"no key", "s", "", "v", false, "key"},
        {"no script", "", "k", "v", false, "script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StoreResult r = s.putScriptData(c.script, c.key, c.value);
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(r.error.contains(c.says)) << r.error.toStdString();
        }
    }
    // What was refused left the stored value as it was.
    const Pairs kept = dataOf(s, "s");
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[0].first, "big");
    EXPECT_EQ(kept[0].second.size(), 64 * 1024);
    // Removing needs no value to check.
    EXPECT_TRUE(s.putScriptData("s", "big", std::nullopt));
    EXPECT_FALSE(s.putScriptData("s", QString(201, 'k'), std::nullopt));
}

TEST_P(StoreCases, SnapshotAndRestoreCarryEverything) {
    KeeperStore& s = store();
    Snapshot in;
    in.users << UserEntry{"owner", 200, "D", "", "console", t0, {}, ""}
             << UserEntry{"spam*", 0, "B", "no ads", "op", t0.addSecs(60), t0.addDays(7), "clan x"};
    in.phrases << PhraseBan{"ünïcode ✓", "op", t0.addSecs(1), "clan x"};
    in.audit << AuditRecord{1, t0, "RobotA", "op", "ban", "spammer", "ads", "banned", "clan x"};
    in.seen << SeenRecord{"spammer", t0, t0.addSecs(9), t0.addSecs(3), "cheap gold", "clan x", "RobotA"};
    in.scriptData << ScriptDatum{"greet", "visits", "n:3", t0} << ScriptDatum{"greet", "who", "s:owner", t0};
    ASSERT_TRUE(s.putScriptData("greet", "visits", QString("n:1")));
    ASSERT_TRUE(s.restore(in));
    ASSERT_TRUE(s.restore(in)); // twice: nothing doubled

    const auto out = s.snapshot();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->users.size(), 2);
    EXPECT_EQ(out->phrases.size(), 1);
    EXPECT_EQ(out->audit.size(), 1);
    EXPECT_EQ(out->seen.size(), 1);
    ASSERT_EQ(out->scriptData.size(), 2);
    EXPECT_EQ(out->scriptData[0].value, "n:3");
    EXPECT_EQ(out->scriptData[0].changedAt, t0);
    EXPECT_EQ(out->scriptData[1].key, "who");

    Snapshot bad;
    bad.users << UserEntry{"fine", 10, "", "", "op", t0, {}, ""};
    bad.scriptData << ScriptDatum{"greet", QString(201, 'k'), "v", t0};
    EXPECT_FALSE(s.restore(bad));
    EXPECT_EQ(s.users()->size(), 2) << "a refused copy adds nothing";
}

} // namespace talvoro::store::testing
