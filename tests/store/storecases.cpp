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
    in.audit << AuditRecord{1, t0, "RobotA", "op", "ban", "spammer", "ads", "banned", "clan x"}
             << AuditRecord{0, t0.addSecs(2), "RobotA", "op", "kick", "spammer", "", "", "clan x"}; // never stored
    in.seen << SeenRecord{"spammer", t0, t0.addSecs(9), t0.addSecs(3), "cheap gold", "clan x", "RobotA"};
    in.scriptData << ScriptDatum{"greet", "visits", "n:3", t0} << ScriptDatum{"greet", "who", "s:owner", t0};
    ASSERT_TRUE(s.putScriptData("greet", "visits", QString("n:1")));
    ASSERT_TRUE(s.restore(in));
    ASSERT_TRUE(s.restore(in)); // twice: nothing doubled

    const auto out = s.snapshot();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->users.size(), 2);
    EXPECT_EQ(out->phrases.size(), 1);
    ASSERT_EQ(out->audit.size(), 2);
    EXPECT_EQ(out->audit[0].id, 1);
    EXPECT_GT(out->audit[1].id, 1);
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

namespace talvoro::store::testing {

TEST_P(StoreCases, AuditIsSearchedByWhoWhatWhomAndTimeAndPaged) {
    KeeperStore& s = store();
    // Ten records over ten minutes: two actors, three actions, two targets.
    for (int i = 0; i < 10; ++i) {
        AuditRecord r{0, t0.addSecs(60 * i), "RobotA", i % 2 ? "Boss" : "operator",
                      QStringList{"ban", "kick", "set"}.at(i % 3), i < 5 ? "eve" : "[Keeper] FloodLines",
                      "", "done", "Op X"};
        r.before = QString::number(i);
        r.after = QString::number(i + 1);
        ASSERT_TRUE(s.appendAudit(r));
    }
    auto ids = [](const std::optional<QList<AuditRecord>>& l) {
        QStringList out;
        for (const AuditRecord& r : l.value_or(QList<AuditRecord>{})) out << r.before;
        return out.join(',');
    };
    QString why;
    EXPECT_EQ(ids(s.auditQuery({}, &why)), "9,8,7,6,5,4,3,2,1,0") << why.toStdString();
    EXPECT_EQ(ids(s.auditQuery({"boss", {}, {}, {}, {}, 0, 50})), "9,7,5,3,1") << "any case";
    EXPECT_EQ(ids(s.auditQuery({{}, "KICK", {}, {}, {}, 0, 50})), "7,4,1");
    EXPECT_EQ(ids(s.auditQuery({{}, {}, "[keeper] floodlines", {}, {}, 0, 50})), "9,8,7,6,5");
    EXPECT_EQ(ids(s.auditQuery({"operator", "ban", "eve", {}, {}, 0, 50})), "0");
    EXPECT_EQ(ids(s.auditQuery({{}, {}, {}, t0.addSecs(120), t0.addSecs(300), 0, 50})), "4,3,2") << "from <= at < to";
    // Pages: newest first, the next page below the last id seen.
    const auto first = s.auditQuery({{}, {}, {}, {}, {}, 0, 4});
    ASSERT_TRUE(first && first->size() == 4);
    EXPECT_EQ(ids(first), "9,8,7,6");
    EXPECT_EQ(ids(s.auditQuery({{}, {}, {}, {}, {}, first->last().id, 4})), "5,4,3,2");
    EXPECT_EQ(s.auditQuery({{}, {}, {}, {}, {}, 0, 1})->at(0).after, "10");
    // A filter is a value, never SQL.
    EXPECT_EQ(ids(s.auditQuery({"x' OR '1'='1", {}, {}, {}, {}, 0, 50})), "");
}

TEST_P(StoreCases, SeenIsSearchedByNameOrMask) {
    KeeperStore& s = store();
    for (const char* name : {"alice", "alicia", "al_ce", "bob", "100%"})
        ASSERT_TRUE(s.noteSeen(SeenRecord{name, t0, {}, t0.addSecs(QByteArray(name).size()), name, "Op X", "RobotA"}));
    auto names = [](const std::optional<QList<SeenRecord>>& l) {
        QStringList out;
        for (const SeenRecord& r : l.value_or(QList<SeenRecord>{})) out << r.name;
        return out.join(',');
    };
    EXPECT_EQ(names(s.seenSearch("alice", 10)), "alice");
    EXPECT_EQ(names(s.seenSearch("ali*", 10)), "alicia,alice") << "the most recent first";
    EXPECT_EQ(names(s.seenSearch("al?ce", 10)), "al_ce,alice") << "as recent: by name";
    EXPECT_EQ(names(s.seenSearch("al_*", 10)), "al_ce") << "_ is a character of names, not a wildcard";
    EXPECT_EQ(names(s.seenSearch("*%", 10)), "100%");
    EXPECT_EQ(names(s.seenSearch("*", 2)).count(',') + 1, 2);
    EXPECT_EQ(names(s.seenSearch("nobody", 10)), "");
}

TEST_P(StoreCases, ActivityCountersAddUpAndReportTheirSpan) {
    KeeperStore& s = store();
    const QDateTime h0(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    const QDate day(2026, 12, 1);
    // Two flushes of the same hour add up; the peak keeps the larger.
    ASSERT_TRUE(s.addActivity({{"RobotA", "op x", h0, 10, 2, 1, 5, 40, 10}, {"RobotA", "op x", h0.addSecs(3600), 4, 0, 0, 3, 6, 2}},
                              {{"RobotA", "op x", day, "alice", 7}, {"RobotA", "op x", day, "bob", 3}}));
    ASSERT_TRUE(s.addActivity({{"RobotA", "op x", h0, 5, 1, 1, 8, 60, 10}, {"RobotB", "op x", h0, 99, 9, 9, 99, 99, 9}},
                              {{"RobotA", "op x", day, "bob", 6}, {"RobotA", "op x", day.addDays(-3), "carol", 20}}));
    AuditRecord kick{0, h0.addSecs(90), "RobotA", "op", "kick", "eve", "", "", "Op X"};
    AuditRecord ban{0, h0.addSecs(4000), "RobotB", "op", "ban", "eve", "", "", "op x"};
    AuditRecord elsewhere{0, h0.addSecs(100), "RobotA", "op", "kick", "eve", "", "", "Other"};
    ASSERT_TRUE(s.appendAudit(kick) && s.appendAudit(ban) && s.appendAudit(elsewhere));

    ActivityQuery q{"RobotA", "op x", h0.addSecs(-3600), h0.addSecs(7200), day, day.addDays(-29), 10};
    QString why;
    const auto r = s.activity(q, &why);
    ASSERT_TRUE(r) << why.toStdString();
    EXPECT_EQ(r->channel, "op x");
    ASSERT_EQ(r->hours.size(), 2);
    const ActivityHour& first = r->hours.at(0);
    EXPECT_EQ(first.hour, h0);
    EXPECT_EQ(first.lines, 15);
    EXPECT_EQ(first.joins, 3);
    EXPECT_EQ(first.leaves, 2);
    EXPECT_EQ(first.usersPeak, 8);
    EXPECT_EQ(first.userMinutes, 100);
    EXPECT_EQ(first.minutes, 20);
    EXPECT_EQ(r->hours.at(1).lines, 4);
    using Said = QList<QPair<QString, qint64>>;
    EXPECT_EQ(r->chattersToday, (Said{{"bob", 9}, {"alice", 7}}));
    EXPECT_EQ(r->chattersSpan, (Said{{"carol", 20}, {"bob", 9}, {"alice", 7}}));
    // The audit of that channel (any case, every robot), per hour and action.
    ASSERT_EQ(r->actions.size(), 2);
    EXPECT_EQ(r->actions.at(0).hour, h0);
    EXPECT_EQ(r->actions.at(0).action, "kick");
    EXPECT_EQ(r->actions.at(1).hour, h0.addSecs(3600));
    EXPECT_EQ(r->actions.at(1).action, "ban");

    // No channel asked: the one this robot counted last.
    q.channel.clear();
    EXPECT_EQ(s.activity(q)->channel, "op x");
}

} // namespace talvoro::store::testing
