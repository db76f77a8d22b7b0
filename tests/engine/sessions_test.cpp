// Per-chatter sessions: each user name keeps its own variables and previous
// reply, the bot's variables are shared, sessions are kept on disk under
// safe names and only a bounded number stay in memory.
#include "core_testutil.h"
#include "object_testutil.h"

#include <algorithm>
#include <regex>
#include <set>

#include <sys/wait.h>

using enginetest::BotRef;
using enginetest::EngineLibrary;
using enginetest::read_file;
using enginetest::ScratchDir;
using enginetest::write_file;
namespace fs = std::filesystem;

namespace {

// The "chatters" personality driven through the library, as a host does.
class Chatters : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EngineLibrary::get().loaded()) << dlerror();
        fs::copy(std::string(ENGINE_FIXTURES) + "/chatters", dir.path(), fs::copy_options::recursive);
    }

    // Starts a new engine object on the personality (the core starts afresh).
    void start(BotRef& bot) {
        std::int32_t ok = 0;
        ASSERT_EQ(bot->initialize(u"data\\zorva.ini", &ok), 0) << read_file("errors.txt");
        ASSERT_EQ(bot->loadvars(u"log\\localuser.txt", &ok), 0);
    }

    // Writes UserName and answers the line, as the robot does for each line.
    std::string say(BotRef& bot, const std::u16string& user, const std::u16string& line) {
        EXPECT_EQ(bot->put_UserName(user.c_str()), 0);
        char16_t* reply = nullptr;
        EXPECT_EQ(bot->respond(line.c_str(), &reply), 0);
        std::string text = narrow(EngineLibrary::get().take(reply));
        // The reply ends in the line break every reply gets.
        if (text.size() >= 5 && text.compare(text.size() - 5, 5, " <br>") == 0) text.resize(text.size() - 5);
        return text;
    }

    std::string var(BotRef& bot, const char16_t* name) {
        char16_t* value = nullptr;
        bot->getVar(name, &value);
        return narrow(EngineLibrary::get().take(value));
    }

    static std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

    static std::vector<std::string> session_files() {
        std::vector<std::string> out;
        if (!fs::exists("log/sessions")) return out;
        for (const auto& e : fs::recursive_directory_iterator("log/sessions"))
            out.push_back(e.path().lexically_relative("log/sessions").string());
        std::sort(out.begin(), out.end());
        return out;
    }

    ScratchDir dir;
    enginetest::InDir in{dir.path()};
};

TEST_F(Chatters, NamesFollowUpsAndVariablesStayWithTheirChatter) {
    BotRef bot;
    start(bot);
    EXPECT_EQ(say(bot, u"Kim", u"my name is Kimberly"), "Hello Kimberly.");
    EXPECT_EQ(say(bot, u"Lee", u"my name is Lee"), "Hello Lee.");
    // Writing UserName again does not undo the name a chatter gave.
    EXPECT_EQ(say(bot, u"Kim", u"what is my name"), "You are Kimberly.");
    EXPECT_EQ(say(bot, u"Lee", u"what is my name"), "You are Lee.");

    // A that-part follows what was said to this chatter only.
    EXPECT_EQ(say(bot, u"Kim", u"do you like tea"), "Do you like tea?");
    EXPECT_EQ(say(bot, u"Lee", u"yes"), "Yes what?");
    EXPECT_EQ(say(bot, u"Kim", u"yes"), "Good, tea it is.");

    // A chatter's own variable; a newcomer starts from the shared value and
    // gets the name it was introduced with.
    EXPECT_EQ(say(bot, u"Lee", u"I feel tired"), "Noted.");
    EXPECT_EQ(say(bot, u"Kim", u"how do I feel"), "You feel fine.");
    EXPECT_EQ(say(bot, u"Max", u"how do I feel"), "You feel fine.");
    EXPECT_EQ(var(bot, u"name"), "Max");
    EXPECT_EQ(say(bot, u"LEE", u"how do I feel"), "You feel tired.");  // names ignore case

    // The bot's own variables are shared by everybody.
    EXPECT_EQ(say(bot, u"Kim", u"call yourself Mona"), "Done.");
    EXPECT_EQ(say(bot, u"Lee", u"who are you"), "I am mona.");
    char16_t* value = nullptr;
    EXPECT_EQ(bot->get_BotName(&value), 0);
    EXPECT_EQ(narrow(EngineLibrary::get().take(value)), "mona");
    EXPECT_EQ(bot->get_UserName(&value), 0);
    EXPECT_EQ(narrow(EngineLibrary::get().take(value)), "lee");

    // The variables file stays the shared one, whoever is talking.
    std::int32_t ok = 0;
    EXPECT_EQ(bot->savevars(u"log\\saved.txt", &ok), 0);
    const std::string saved = read_file("log/saved.txt");
    EXPECT_NE(saved.find("\nname=friend\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nmood=fine\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nbotname=mona\n"), std::string::npos) << saved;
    EXPECT_EQ(say(bot, u"Kim", u"what is my name"), "You are Kimberly.");
}

TEST_F(Chatters, SessionsOutliveTheEngine) {
    {
        BotRef bot;
        start(bot);
        say(bot, u"Kim", u"my name is Kimberly");
        say(bot, u"Lee", u"I feel great");
        say(bot, u"Lee", u"do you like tea");
    }
    EXPECT_EQ(session_files(), (std::vector<std::string>{"u_kim.txt", "u_lee.txt"}));
    BotRef bot;
    start(bot);
    EXPECT_EQ(say(bot, u"KIM", u"what is my name"), "You are Kimberly.");
    EXPECT_EQ(say(bot, u"Lee", u"yes"), "Good, tea it is.");
    EXPECT_EQ(say(bot, u"Lee", u"how do I feel"), "You feel great.");
}

TEST_F(Chatters, AnyUserNameIsStoredUnderASafeFileName) {
    const std::u16string names[] = {
        u"../x", u"..", u"CON", u"a/b\\c:d", u"nul.txt", u"Jos\u00e9", u"\u674e\u96f7", u"\u738b",
        u"\u041e\u043b\u044f", std::u16string(300, u'x'), std::u16string(299, u'x') + u'y',
        u"two words", u"50%",
    };
    {
        BotRef bot;
        start(bot);
        int i = 0;
        for (const std::u16string& n : names) say(bot, n, u"I feel number " + std::u16string(1, u'a' + i++));
    }
    const std::vector<std::string> files = session_files();
    EXPECT_EQ(files.size(), std::size(names));  // one each, no collisions
    const std::regex safe("[uh]_[a-z0-9_%-]*\\.txt");
    for (const std::string& f : files) {
        EXPECT_TRUE(std::regex_match(f, safe)) << f;
        EXPECT_LE(f.size(), 255u) << f;
    }
    // Nothing was written outside the folder.
    EXPECT_FALSE(fs::exists("log/x"));
    EXPECT_FALSE(fs::exists("x"));

    BotRef bot;
    start(bot);
    int i = 0;
    for (const std::u16string& n : names) {
        SCOPED_TRACE(i);
        EXPECT_EQ(say(bot, n, u"how do I feel"), "You feel number " + std::string(1, char('a' + i++)) + ".");
    }
    // Case folds beyond ASCII too.
    EXPECT_EQ(say(bot, u"JOS\u00c9", u"how do I feel"), "You feel number f.");
    EXPECT_EQ(say(bot, u"\u043e\u041b\u042f", u"how do I feel"), "You feel number i.");
}

TEST_F(Chatters, WithoutTheSettingUserNameSetsTheNameAndOneMemoryServesAll) {
    std::string ini = read_file("data/zorva.ini");
    ini.erase(ini.find("sessions=yes"));
    write_file(dir.path() / "data/zorva.ini", ini);
    BotRef bot;
    start(bot);
    EXPECT_EQ(say(bot, u"Kim", u"my name is Kimberly"), "Hello Kimberly.");
    EXPECT_EQ(say(bot, u"Kim", u"what is my name"), "You are Kim.");  // UserName wrote it again
    EXPECT_EQ(say(bot, u"Kim", u"do you like tea"), "Do you like tea?");
    EXPECT_EQ(say(bot, u"Lee", u"yes"), "Good, tea it is.");
    EXPECT_EQ(say(bot, u"Lee", u"I feel tired"), "Noted.");
    EXPECT_EQ(say(bot, u"Kim", u"how do I feel"), "You feel tired.");
    EXPECT_FALSE(fs::exists("log/sessions"));
    std::int32_t ok = 0;
    bot->savevars(u"log\\saved.txt", &ok);
    EXPECT_NE(read_file("log/saved.txt").find("\nname=Kim\n"), std::string::npos);
}

// ---------------------------------------------------------------- the core alone

class SessionCore : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::reset_core();
        velwin::core().settings.sessions = true;
        velwin::core().sessions.folder = (dir.path() / "sessions").string();
        velwin::var_set("name", "friend");
        velwin::var_set("botname", "Tiny");
    }
    void TearDown() override { enginetest::reset_core(); }
    ScratchDir dir;
};

TEST_F(SessionCore, OnlyABoundedNumberStaysInMemory) {
    using namespace velwin;
    core().settings.sessioncache = 2;
    for (const char* who : {"ann", "bob", "cat", "dan"}) {
        EXPECT_TRUE(session_switch(who)) << who;
        var_set("mood", std::string(who) + "'s mood");
        core().previous_reply = std::string("said to ") + who;
        EXPECT_LE(core().sessions.cache.size(), 2u);
        EXPECT_EQ(core().sessions.cache.front().key, who);  // the current one is never dropped
    }
    // Dropped sessions come back from their files, not as newcomers.
    for (const char* who : {"ann", "cat", "bob"}) {
        EXPECT_FALSE(session_switch(who)) << who;
        EXPECT_EQ(var_get("mood"), std::string(who) + "'s mood");
        EXPECT_EQ(core().previous_reply, std::string("said to ") + who);
        EXPECT_EQ(var_get("botname"), "Tiny");
        EXPECT_LE(core().sessions.cache.size(), 2u);
    }
    // Leaving every session gives back the shared values.
    session_switch("");
    EXPECT_EQ(var_get("mood"), std::nullopt);
    EXPECT_EQ(var_get("name"), "friend");
}

TEST_F(SessionCore, FileNamesAreEscapedOrHashedAndNeverShared) {
    using velwin::session_file_name;
    EXPECT_EQ(session_file_name("kim"), "u_kim.txt");
    EXPECT_EQ(session_file_name("../x"), "u_%2e%2e%2fx.txt");
    EXPECT_EQ(session_file_name("con"), "u_con.txt");
    EXPECT_EQ(session_file_name(""), "u_.txt");
    EXPECT_EQ(session_file_name("jos\xC3\xA9"), "u_jos%c3%a9.txt");
    const std::string a = session_file_name(std::string(300, 'x'));
    const std::string b = session_file_name(std::string(299, 'x') + "y");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("h_", 0), 0u);
    EXPECT_LE(a.size(), 120u);

    // A hashed name already holding another key: the newcomer takes the next free one.
    const std::string key = std::string(300, 'q');
    const std::string first = session_file_name(key);
    write_file(dir.path() / "sessions" / first, "somebody else\nhi\nmood=theirs\n");
    EXPECT_TRUE(velwin::session_switch(key));
    velwin::var_set("mood", "mine");
    velwin::session_save();
    const std::string second = first.substr(0, first.size() - 4) + "_1.txt";
    EXPECT_EQ(read_file(dir.path() / "sessions" / first), "somebody else\nhi\nmood=theirs\n");
    EXPECT_NE(read_file(dir.path() / "sessions" / second).find("mood=mine"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "sessions" / (second + ".tmp")));
}

TEST_F(SessionCore, ValuesWithLineBreaksAndEqualsSignsReadBackIntact) {
    using namespace velwin;
    session_switch("odd");
    var_set("a=b", "x\\ny\nz\r=");
    var_set("star", "*kept");
    core().previous_reply = "two\nlines\n";
    sessions_close();
    session_switch("odd");
    EXPECT_EQ(var_get("a=b"), "x\\ny\nz\r=");
    EXPECT_EQ(var_get("star"), "kept");
    EXPECT_EQ(var_set("star", "again"), 2);  // still starred
    EXPECT_EQ(core().previous_reply, "two\nlines\n");
}

TEST(SessionSettings, InitLinesTurnSessionsOnAndSizeThem) {
    struct Case {
        const char* line;
        bool on;
        std::size_t cache;
        const char* folder;
    };
    const Case cases[] = {
        {"sessions=yes", true, 100, "log\\sessions"},
        {"sessions = Y   # per chatter", true, 100, "log\\sessions"},
        {"sessions=no", false, 100, "log\\sessions"},
        {"logfile=log\\sessions.log", false, 100, "log\\sessions"},  // only the whole key counts
        {"sessioncache=5", false, 5, "log\\sessions"},
        {"sessioncache=0", false, 100, "log\\sessions"},
        {"sessioncache=lots", false, 100, "log\\sessions"},
        {"sessionfolder=chat\\people", false, 100, "chat\\people"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        enginetest::reset_core();
        ScratchDir dir;
        write_file(dir.path() / "zorva.ini", std::string(c.line) + "\npatternfile=p\ntemplatefile=t\n");
        write_file(dir.path() / "p", "");
        write_file(dir.path() / "t", "");
        enginetest::InDir in(dir.path());
        ASSERT_TRUE(velwin::engine_start("zorva.ini"));
        const velwin::InitSettings& s = velwin::core().settings;
        EXPECT_EQ(s.sessions, c.on);
        EXPECT_EQ(s.sessioncache, c.cache);
        EXPECT_EQ(s.sessionfolder, c.folder);
    }
    enginetest::reset_core();
}

}  // namespace
