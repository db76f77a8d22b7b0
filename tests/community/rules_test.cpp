// The clan's rank rules the robot applies before it asks the server.
#include "clanrules.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::community;

TEST(ClanRules, WhoMayDoWhatToWhom) {
    using A = ClanAction;
    using R = ClanRank;
    struct Case {
        A action;
        R mine, theirs;
        bool allowed;
        const char* says; // part of the reason when refused
    };
    const Case cases[] = {
        {A::Invite, R::Grunt, R::Peon, false, "inviting takes a shaman"},
        {A::Invite, R::Shaman, R::Peon, true, ""},
        {A::SetMotd, R::Peon, R::Peon, false, "message of the day"},
        {A::SetMotd, R::Chieftain, R::Peon, true, ""},
        // A shaman moves only members below shaman, only to ranks below shaman.
        {A::Promote, R::Shaman, R::Peon, true, ""},
        {A::Promote, R::Shaman, R::Grunt, false, "Only the chieftain makes or unmakes a shaman"},
        {A::Demote, R::Shaman, R::Grunt, true, ""},
        {A::Demote, R::Shaman, R::Shaman, false, "Only the chieftain"},
        {A::Promote, R::Chieftain, R::Grunt, true, ""},
        {A::Demote, R::Chieftain, R::Shaman, true, ""},
        // Never to or from chieftain, never an initiate, never below peon.
        {A::Promote, R::Chieftain, R::Shaman, false, "nobody is made chieftain"},
        {A::Demote, R::Chieftain, R::Chieftain, false, "is the chieftain"},
        {A::Promote, R::Chieftain, R::Initiate, false, "less than a week"},
        {A::Demote, R::Chieftain, R::Peon, false, "the lowest rank"},
        {A::Promote, R::Grunt, R::Peon, false, "changing ranks takes a shaman"},
        // Removing: PvPGN checks nothing, the robot does.
        {A::Remove, R::Grunt, R::Peon, false, "removing members takes a shaman"},
        {A::Remove, R::Shaman, R::Grunt, true, ""},
        {A::Remove, R::Shaman, R::Shaman, false, "only the chieftain removes a shaman"},
        {A::Remove, R::Chieftain, R::Shaman, true, ""},
        {A::Remove, R::Chieftain, R::Chieftain, false, "cannot be removed"},
        {A::Remove, R::Shaman, R::Initiate, true, ""},
    };
    for (const Case& c : cases) {
        const QString why = clanRefusal(c.action, c.mine, c.theirs, "bob");
        SCOPED_TRACE(why.toStdString());
        EXPECT_EQ(why.isEmpty(), c.allowed) << int(c.action) << " " << int(c.mine) << " " << int(c.theirs);
        if (!c.allowed) {
            EXPECT_TRUE(why.contains(c.says));
        }
    }
    EXPECT_EQ(nextRank(R::Peon, A::Promote), R::Grunt);
    EXPECT_EQ(nextRank(R::Shaman, A::Demote), R::Grunt);
    EXPECT_FALSE(nextRank(R::Shaman, A::Promote));
}
