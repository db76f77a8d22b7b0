#include "names.h"

#include <gtest/gtest.h>

using namespace talvoro::store;

TEST(Names, TypedNamesFollowTheServersGrammarOnly) {
    struct Case {
        const char* raw;
        const char* account;
        const char* gateway;
        bool variant;
    };
    const Case cases[] = {
        {"Foo", "foo", "", false},
        {"  FOO  ", "foo", "", false},
        {"Foo#2", "foo", "", true},
        {"Foo#12", "foo", "", true},
        {"Foo@Azeroth", "foo", "azeroth", true},
        {"Foo#2@Azeroth", "foo", "azeroth", true},
        {"Foo@Azeroth#2", "foo", "azeroth", true},
        // nothing else is taken away: these are other accounts
        {"Foo.", "foo.", "", false},
        {"Foo,:!?", "foo,:!?", "", false},
        {"'Foo'", "'foo'", "", false},
        {"Foo#2.", "foo#2.", "", false},
        {"*Foo", "*foo", "", false},
        {"Char*Foo", "char*foo", "", false},
        {"[Clan]Foo", "[clan]foo", "", false},
        {"Foo-_", "foo-_", "", false},
        {"Foo#x", "foo#x", "", false},   // only digits make a duplicate suffix
        {"Foo#0", "foo#0", "", false},
        {"Foo@", "foo@", "", false},     // an empty gateway is no gateway
        {"#2", "#2", "", false},
        {"@Azeroth", "@azeroth", "", false},
        {"", "", "", false},
        // case is ASCII only, as the server folds it
        {"J\u00D6RG", "j\u00D6rg", "", false},
    };
    for (const Case& c : cases) {
        const ParsedName p = parseName(QString::fromUtf8(c.raw));
        EXPECT_EQ(p.account, QString::fromUtf8(c.account)) << c.raw;
        EXPECT_EQ(p.gateway, QString::fromUtf8(c.gateway)) << c.raw;
        EXPECT_EQ(p.variant, c.variant) << c.raw;
        EXPECT_EQ(normalizeName(QString::fromUtf8(c.raw)), p.account) << c.raw;
    }
    const ParsedName kept = splitName(QStringLiteral("FooBar#2@USEast"));
    EXPECT_EQ(kept.account, QStringLiteral("FooBar"));
    EXPECT_EQ(kept.gateway, QStringLiteral("USEast"));
}

TEST(Names, MasksMatchStarAndQuestionMarkWithoutCase) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"foo", "foo", true},       {"foo", "foob", false},     {"FOO", "foo", true},
        {"f?o", "foo", true},       {"f?o", "fo", false},       {"?", "", false},
        {"*", "", true},            {"*", "anything", true},    {"a*", "a", true},
        {"a*b*c", "abc", true},     {"a*b*c", "axxbyyc", true}, {"a*b*c", "acb", false},
        {"*bot", "talvorobot", true}, {"*bot", "bots", false},  {"**a**", "xay", true},
        {"[clan]*", "[clan]foo", true}, {"[clan]*", "clanfoo", false},
        {"j\u00F6*", "j\u00F6rg", true}, {"j\u00F6*", "j\u00D6rg", false}, // only ASCII letters fold
        {"a?*", "a", false},        {"a?*", "ab", true},        {"*?", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskMatches(QString::fromUtf8(c.mask), QString::fromUtf8(c.name)), c.match)
            << c.mask << " ~ " << c.name;
}

TEST(Names, MaskMatchingStaysLinearOnPathologicalInput) {
    // A backtracking matcher takes exponential (or quadratic) time on these.
    const QString name(5000, QLatin1Char('a'));
    EXPECT_FALSE(maskMatches(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*b"), name));
    EXPECT_TRUE(maskMatches(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*"), name));
    EXPECT_FALSE(maskMatches(QString(kMaxNameLength + 1, QLatin1Char('?')), QString(kMaxNameLength + 1, QLatin1Char('a'))));
}

TEST(Names, EntryKeysAndFlags) {
    struct Case {
        const char* raw;
        const char* key; // "" = refused
    };
    const Case cases[] = {
        {"Foo#2", "foo"},         {"*Foo", "*foo"} /* typed as an entry, * is a wildcard */,
        {"[Clan]**", "[clan]*"},  {"Foo@Azeroth", "foo"} /* the own gateway */,
        {"Foo@Northrend", ""},    {"*@azeroth", ""},     {"*", ""},
        {"", ""},                 {"two words", ""},     {"a\tb", ""},
        {"Pb;d,!@r;@;", ""} /* would be stored as "pb;d,!@r", which reads back as another name */,
    };
    for (const Case& c : cases) {
        QString error;
        const QString key = entryKey(QString::fromUtf8(c.raw), &error, QStringLiteral("Azeroth"));
        EXPECT_EQ(key, QString::fromUtf8(c.key)) << c.raw;
        EXPECT_EQ(error.isEmpty(), !key.isEmpty()) << c.raw;
    }
    EXPECT_TRUE(entryKey(QString(kMaxNameLength + 1, QLatin1Char('x')), nullptr).isEmpty());

    QString flags, error;
    ASSERT_TRUE(normalizeFlags(QStringLiteral("sdBs"), &flags, &error));
    EXPECT_EQ(flags, QStringLiteral("BDS"));
    ASSERT_TRUE(normalizeFlags(QString(), &flags, &error));
    EXPECT_EQ(flags, QString());
    EXPECT_FALSE(normalizeFlags(QStringLiteral("S1"), &flags, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Names, OnlyKnownFlagsAreTakenAndTheRefusalListsThem) {
    struct Case {
        const char* raw;
        const char* flags; // nullptr = refused
        const char* error;
    } cases[] = {
        {"sdb", "BDS", ""},
        {"QZ", nullptr, "QZ are not flags; the flags are S (safe), B (banned on sight) and D (may get ops)"},
        {"Sq", nullptr, "q is not a flag; the flags are S (safe), B (banned on sight) and D (may get ops)"},
        {"B!", nullptr, "! is not a flag; the flags are S (safe), B (banned on sight) and D (may get ops)"},
    };
    for (const Case& c : cases) {
        QString flags = QStringLiteral("unchanged"), error;
        EXPECT_EQ(normalizeFlags(QString::fromUtf8(c.raw), &flags, &error), c.flags != nullptr) << c.raw;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.raw;
        if (c.flags) {
            EXPECT_EQ(flags, QString::fromUtf8(c.flags)) << c.raw;
        }
    }
}

TEST(Names, AnEntryOnAnotherGatewaySaysWhichGatewayIsMeant) {
    QString error;
    EXPECT_TRUE(entryKey(QStringLiteral("foo@Azeroth"), &error, QStringLiteral("Northrend")).isEmpty());
    EXPECT_EQ(error, QStringLiteral("foo@Azeroth: entries name accounts of the robot's own gateway, not of Azeroth "
                                    "(a ban by name already catches every gateway)"));
}
