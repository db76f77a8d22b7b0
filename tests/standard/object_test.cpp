// The component object in the standard mode: wide text in and out without
// loss, and per-chatter memory keyed by UserName.
#include "standard_testutil.h"
#include "zorvabot.h"
#include "velwin/zorvabot.h"

using namespace standardtest;

namespace {

std::u16string call_respond(velwin::ZorvaBot& bot, const std::u16string& text) {
    char16_t* out = nullptr;
    EXPECT_EQ(bot.respond(text.c_str(), &out), 0);
    std::u16string reply = out ? std::u16string(out) : std::u16string();
    VelwinFreeString(out);
    return reply;
}

}  // namespace

TEST(StandardObject, WideTextAndSessions) {
    Personality p({aiml(cat("MY NAME IS *", "<think><set name=\"name\"><star/></set></think>Hello <get name=\"name\"/>") +
                        cat("WHO AM I", "You are <get name=\"name\"/>"))},
                  {{"bot.txt", "botname=Zörva\n"}}, "sessions=yes\nsessionfolder=log/sessions\n");
    ASSERT_TRUE(p.started());
    auto* bot = new velwin::ZorvaBot();  // made holding its one reference
    std::int32_t ok = 0;
    ASSERT_EQ(bot->initialize(u"data/zorva.ini", &ok), 0);
    ASSERT_EQ(ok, 1);

    char16_t* name = nullptr;
    EXPECT_EQ(bot->get_BotName(&name), 0);
    EXPECT_EQ(std::u16string(name), u"Zörva");
    VelwinFreeString(name);

    EXPECT_EQ(bot->put_UserName(u"Jürgen"), 0);
    EXPECT_EQ(call_respond(*bot, u"who am I"), u"You are Jürgen");
    EXPECT_EQ(bot->put_UserName(u"Дмитрий"), 0);
    EXPECT_EQ(call_respond(*bot, u"my name is Дима 😀"), u"Hello Дима");
    EXPECT_EQ(bot->put_UserName(u"Jürgen"), 0);
    EXPECT_EQ(call_respond(*bot, u"who am I"), u"You are Jürgen");
    EXPECT_EQ(bot->put_UserName(u"Дмитрий"), 0);
    EXPECT_EQ(call_respond(*bot, u"who am I"), u"You are Дима");
    bot->Release();
}
