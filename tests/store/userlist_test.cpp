#include "userlist.h"

#include "storefake.h"

#include <gtest/gtest.h>

using namespace talvoro::store;

namespace {

UserEntry entry(const char* name, int rank, const char* flags, const char* reason = "", QDateTime expires = {},
                const char* channel = "") {
    UserEntry e;
    e.name = QString::fromUtf8(name);
    e.rank = rank;
    e.flags = QString::fromUtf8(flags);
    e.reason = QString::fromUtf8(reason);
    e.expires = expires;
    e.channel = QString::fromUtf8(channel);
    return e;
}

} // namespace

TEST(UserList, RulesTable) {
    const QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    NullStore store;
    UserList list(store);
    list.setOwnGateway(QStringLiteral("Azeroth"));
    list.setMaster(QStringLiteral("Boss"));
    list.setEntries({
        entry("foo", 100, "D"),
        entry("bad", 0, "B", "spam"),
        entry("[x]*", 0, "B", "clan raid"),
        entry("[x]good", 50, "S"),
        entry("bo*", 0, "B"),
        entry("old", 0, "B", "", now.addSecs(-1)),
        entry("later", 0, "B", "", now.addSecs(60)),
        entry("chan", 60, "", "", {}, "op clan"),
        entry("chan", 5, ""),
        entry("safe", 0, "BS"),
        entry("helper*", 30, "S"),
        entry("helperx", 0, "B"),
    });
    struct Case {
        const char* name;
        const char* channel;
        int rank;
        bool safe, banned, mayOp, master;
    };
    const Case cases[] = {
        // rank only for the account on the robot's own gateway
        {"Foo", "", 100, false, false, true, false},
        {"foo#2", "", 100, false, false, true, false},
        {"Foo@Azeroth", "", 100, false, false, true, false},
        {"Foo@Northrend", "", 0, false, false, false, false},
        {"Foo.", "", 0, false, false, false, false}, // another account
        // a ban catches every logon and gateway of the account
        {"Bad", "", 0, false, true, false, false},
        {"bad#2", "", 0, false, true, false, false},
        {"bad@Northrend", "", 0, false, true, false, false},
        {"bad!", "", 0, false, false, false, false}, // another account
        {"[x]evil", "", 0, false, true, false, false},
        // S beats B, but only where the trust applies
        {"[x]good", "", 50, true, false, false, false},
        {"[x]good@Northrend", "", 0, false, true, false, false},
        {"safe", "", 0, true, false, false, false},
        {"helperx", "", 0, true, false, false, false}, // its exact entry decides the rank, the S mask wins over B
        {"helpery", "", 30, true, false, false, false},
        // expiry
        {"old", "", 0, false, false, false, false},
        {"later", "", 0, false, true, false, false},
        // channel scope: this channel's entry beats the one for every channel
        {"chan", "Op Clan", 60, false, false, false, false},
        {"chan", "elsewhere", 5, false, false, false, false},
        // the master: 200, safe from the bo* mask, only on the own gateway
        {"Boss", "", 200, true, false, true, true},
        {"boss#2", "", 200, true, false, true, true},
        {"Boss@Northrend", "", 0, false, true, false, false},
        {"nobody", "", 0, false, false, false, false},
        {"", "", 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        const Standing s = list.standing(QString::fromUtf8(c.name), QString::fromUtf8(c.channel), now);
        EXPECT_EQ(s.rank, c.rank) << c.name;
        EXPECT_EQ(s.safe, c.safe) << c.name;
        EXPECT_EQ(s.banned, c.banned) << c.name;
        EXPECT_EQ(s.mayOp, c.mayOp) << c.name;
        EXPECT_EQ(s.master, c.master) << c.name;
    }
    const Standing banned = list.standing(QStringLiteral("[x]evil@Northrend"), {}, now);
    ASSERT_TRUE(banned.entry);
    EXPECT_EQ(banned.entry->name, QStringLiteral("[x]*"));
    EXPECT_EQ(banned.reason, QStringLiteral("clan raid"));
}

TEST(UserList, UnknownOwnGatewayGrantsOnlyBareNames) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    NullStore store;
    UserList list(store);
    list.setEntries({entry("foo", 100, "S")});
    list.setMaster(QStringLiteral("Boss@Azeroth"));
    EXPECT_EQ(list.standing(QStringLiteral("foo"), {}, now).rank, 100);
    EXPECT_EQ(list.standing(QStringLiteral("foo@Azeroth"), {}, now).rank, 0);
    // A Master named with its gateway: bare "boss" is on the own gateway, which is unknown.
    EXPECT_FALSE(list.standing(QStringLiteral("Boss"), {}, now).master);
    EXPECT_TRUE(list.standing(QStringLiteral("Boss@Azeroth"), {}, now).master);
    list.setOwnGateway(QStringLiteral("azeroth"));
    EXPECT_TRUE(list.standing(QStringLiteral("Boss"), {}, now).master);
}

TEST(UserList, ReloadKeepsTheCacheWhenTheStoreFails) {
    NullStore store;
    store.list = QList<UserEntry>{entry("foo", 10, "")};
    UserList list(store);
    ASSERT_TRUE(list.reload());
    store.list.reset();
    EXPECT_FALSE(list.reload());
    EXPECT_EQ(list.entries().size(), 1);
}
