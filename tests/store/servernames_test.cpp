// Names as the server reports them: parsed by its grammar alone, and judged
// against the lists. A look-alike of a trusted account is another account.
#include "chatevent.h"
#include "storefake.h"
#include "userlist.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::store;

namespace {

const QByteArray kStar = "RATS", kDiablo = "VD2D", kWar3 = "3RAW";

UserEntry entry(const char* name, int rank, const char* flags) {
    UserEntry e;
    e.name = QString::fromUtf8(name);
    e.rank = rank;
    e.flags = QString::fromUtf8(flags);
    return e;
}

} // namespace

TEST(ServerNames, TheGrammarTakesCaseInstanceGatewayAndDiabloCharactersOnly) {
    struct Case {
        QByteArray client;
        QByteArray wire;
        const char* account;
        const char* gateway;
        int instance;
        const char* character;
        QByteArray target; // what /ban takes
    };
    const Case cases[] = {
        {kStar, "Bob", "bob", "", 0, "", "Bob"},
        {kStar, "Bob#2", "bob", "", 2, "", "Bob"},
        {kStar, "Bob#2@USEast", "bob", "useast", 2, "", "Bob@USEast"},
        {kStar, "Bob@USEast#3", "bob", "useast", 3, "", "Bob@USEast"},
        {kDiablo, "Amazon*Bob", "bob", "", 0, "Amazon", "Bob"},
        {kDiablo, "*Bob", "bob", "", 0, "", "Bob"},
        {kDiablo, "\xEF\xBB\xBF*Bob", "bob", "", 0, "\xEF\xBB\xBF", "Bob"}, // a character that is only a byte-order mark
        {"D2XP", "Sorc*Bob#2", "bob", "", 2, "Sorc", "Bob"},
        {kStar, "*Bob", "*bob", "", 0, "", "*Bob"},            // a star off Diablo II is part of the name
        {kWar3, "Amazon*Bob", "amazon*bob", "", 0, "", "Amazon*Bob"},
        {kStar, "Bob.", "bob.", "", 0, "", "Bob."},
        {kStar, "'Bob'", "'bob'", "", 0, "", "'Bob'"},
        {kStar, "Bob#", "bob#", "", 0, "", "Bob#"},
        {kStar, "Bob#x2", "bob#x2", "", 0, "", "Bob#x2"},
        {kStar, "Bob@", "bob@", "", 0, "", "Bob@"},
        {kStar, "#2", "#2", "", 0, "", "#2"},
        {kDiablo, "Bob*", "bob*", "", 0, "", "Bob*"},
        {kStar, "J\xD6rg", "j\xC3\x96rg", "", 0, "", "J\xD6rg"},        // Windows-1252 for StarCraft
        {kWar3, "J\xC3\xB6rg", "j\xC3\xB6rg", "", 0, "", "J\xC3\xB6rg"}, // UTF-8 for Warcraft III
    };
    for (const Case& c : cases) {
        const ChatName n = parseServerName(c.wire, c.client, WireEncoding::Auto);
        EXPECT_EQ(n.wire, c.wire);
        EXPECT_EQ(n.account, QString::fromUtf8(c.account)) << c.wire.constData();
        EXPECT_EQ(n.gateway, QString::fromUtf8(c.gateway)) << c.wire.constData();
        EXPECT_EQ(n.instance, c.instance) << c.wire.constData();
        EXPECT_EQ(n.character.toUtf8(), QByteArray(c.character)) << c.wire.constData();
        EXPECT_EQ(n.commandTarget(), c.target) << c.wire.constData();
    }
}

TEST(ServerNames, DifferentBytesAreDifferentAccountsInEveryEncoding) {
    // "é" as UTF-8 and as Windows-1252 are two accounts on the server; a
    // leading byte-order mark or a broken sequence is part of a name too.
    const QList<QByteArray> names = {"\xC3\xA9", "\xE9", "\xEF\xBB\xBF" "bob", "bob", "b\xFFob", "b\xFEob", "B\xC3\x89"};
    for (const QByteArray& client : {kStar, kWar3})
        for (WireEncoding setting : {WireEncoding::Auto, WireEncoding::Utf8, WireEncoding::Windows1252})
            for (qsizetype i = 0; i < names.size(); ++i)
                for (qsizetype j = i + 1; j < names.size(); ++j)
                    EXPECT_FALSE(parseServerName(names[i], client, setting)
                                     .sameAccount(parseServerName(names[j], client, setting)))
                        << names[i].toHex().constData() << " / " << names[j].toHex().constData();
}

TEST(ServerNames, HostileNamesAgainstTheLists) {
    NullStore store;
    UserList list(store);
    list.setOwnGateway(QStringLiteral("Azeroth"));
    list.setMaster(QStringLiteral("Master"));
    list.setEntries({
        entry("ranked", 100, ""),
        entry("safeuser", 0, "S"),
        entry("banned", 0, "B"),
        entry("[x]*", 0, "B"),
        entry("helper*", 30, "S"),
        entry("abcdefghijklmno", 10, ""), // 15 characters, the longest account
        entry("j\xC3\xB6rg", 20, ""),
    });
    struct Case {
        QByteArray client;
        QByteArray wire;
        int rank;
        bool safe, banned, master;
    };
    const Case cases[] = {
        // the master, in the spellings that are the master's own account
        {kStar, "Master", 200, true, false, true},
        {kStar, "mASTER", 200, true, false, true},
        {kStar, "Master#2", 200, true, false, true},
        {kStar, "Master@Azeroth", 200, true, false, true},
        {kDiablo, "Amazon*Master", 200, true, false, true},
        {kDiablo, "*Master", 200, true, false, true},
        // look-alikes of the master: nobody
        {kStar, "Master.", 0, false, false, false},
        {kStar, "Master'", 0, false, false, false},
        {kStar, "Master,", 0, false, false, false},
        {kStar, "Master!", 0, false, false, false},
        {kStar, ".Master", 0, false, false, false},
        {kStar, "Master_", 0, false, false, false},
        {kStar, "[x]Master", 0, false, true, false}, // and the clan mask bans it
        {kStar, "Master@Northrend", 0, false, false, false},
        {kStar, "*Master", 0, false, false, false},
        {kWar3, "Amazon*Master", 0, false, false, false},
        // ranked
        {kStar, "Ranked", 100, false, false, false},
        {kStar, "ranked#3", 100, false, false, false},
        {kStar, "Ranked.", 0, false, false, false},
        {kStar, "Ranked\"", 0, false, false, false},
        {kStar, "Ranked@Northrend", 0, false, false, false},
        // safe
        {kStar, "SafeUser", 0, true, false, false},
        {kStar, "SafeUser'", 0, false, false, false},
        {kStar, "SafeUser.", 0, false, false, false},
        {kStar, "[x]SafeUser", 0, false, true, false},
        // banned: every logon and gateway of the account, not other accounts
        {kStar, "Banned", 0, false, true, false},
        {kStar, "BANNED#2", 0, false, true, false},
        {kStar, "Banned@Northrend", 0, false, true, false},
        {kDiablo, "Necro*Banned", 0, false, true, false},
        {kStar, "Banned.", 0, false, false, false},
        // masks
        {kStar, "HelperBob", 30, true, false, false},
        {kStar, "helper", 30, true, false, false},
        {kStar, "xHelper", 0, false, false, false},
        {kStar, "HelperBob@Northrend", 0, false, false, false},
        // the longest account name, and one character more or less
        {kStar, "Abcdefghijklmno", 10, false, false, false},
        {kStar, "Abcdefghijklmno#2@Azeroth", 10, false, false, false},
        {kStar, "Abcdefghijklmn", 0, false, false, false},
        {kStar, "Abcdefghijklmnoo", 0, false, false, false},
        // letters beyond ASCII: the byte string decides
        {kStar, "J\xF6rg", 20, false, false, false},
        {kWar3, "J\xC3\xB6rg", 20, false, false, false},
        {kStar, "J\xD6rg", 0, false, false, false},      // capital Ö is another account on the server
        {kStar, "J\xC3\xB6rg", 0, false, false, false},  // UTF-8 bytes on a Windows-1252 client
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Case& c : cases) {
        const ChatName n = parseServerName(c.wire, c.client, WireEncoding::Auto);
        const Standing s = list.standingOf(n.account, n.gateway, QString(), now);
        EXPECT_EQ(s.rank, c.rank) << c.wire.constData() << " on " << c.client.constData();
        EXPECT_EQ(s.safe, c.safe) << c.wire.constData() << " on " << c.client.constData();
        EXPECT_EQ(s.banned, c.banned) << c.wire.constData() << " on " << c.client.constData();
        EXPECT_EQ(s.master, c.master) << c.wire.constData() << " on " << c.client.constData();
    }
}
