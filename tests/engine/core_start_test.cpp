// Engine start-up: the init file, the variable store and its file,
// substitution, messages and the conversation log.
#include "core_testutil.h"

using namespace velwin;
using enginetest::read_file;
using enginetest::ScratchDir;
using enginetest::write_file;

namespace {

class CoreStart : public ::testing::Test {
protected:
    void SetUp() override { enginetest::reset_core(); }
    void TearDown() override { enginetest::reset_core(); }

    // Work files present so start-up takes them as they are.
    std::string init_with(const std::string& extra) {
        write_file(dir / "patterns.txt", "");
        write_file(dir / "templates.txt", "");
        std::string ini = "patternfile=" + (dir / "patterns.txt") + "\ntemplatefile=" + (dir / "templates.txt") +
                          "\n" + extra;
        write_file(dir / "zorva.ini", ini);
        return dir / "zorva.ini";
    }

    ScratchDir dir;
};

}  // namespace

TEST_F(CoreStart, InitLinesFollowTheirOddRules) {
    // The work files named here do not exist and cannot be built; only the
    // settings matter.
    engine_start(init_with(
        "# a comment line aimlfile=nothing\n"
        "unsortedfile = work\\patternfile.tmp   # both names occur in this line\n"
        "logging = yes # keep a log\n"
        "gossip file=ignored\n"            // spaces go first: "gossipfile=ignored"
        "this line names datafile but has no equals sign\n"
        "person2file=p2.txt\r\n"));
    const InitSettings& s = core().settings;
    EXPECT_EQ(s.unsortedfile, "work\\patternfile.tmp");
    EXPECT_EQ(s.patternfile, "work\\patternfile.tmp");
    EXPECT_TRUE(s.logging);
    EXPECT_EQ(s.gossipfile, "ignored");
    EXPECT_EQ(s.datafile, "");
    EXPECT_EQ(s.aimlfile, "");
    EXPECT_EQ(s.person2file, "p2.txt");
    EXPECT_EQ(s.personfile, "");  // "person2file" does not hold "personfile"
}

TEST_F(CoreStart, SwitchesTakeTheFirstCharacterOfTheirValue) {
    struct Case {
        const char* line;
        bool on;
    };
    const Case cases[] = {{"logging=no", false}, {"logging=", false}, {"logging=Yes", true},
                          {"logging=1", true},   {"logging=y", true}, {"logging=true", false}};
    for (const Case& c : cases) {
        enginetest::reset_core();
        ASSERT_TRUE(engine_start(init_with(std::string(c.line) + "\n")));
        EXPECT_EQ(core().settings.logging, c.on) << c.line;
    }
    enginetest::reset_core();
    ASSERT_TRUE(engine_start(init_with("log_error=Y\nerrorfile=" + (dir / "err.log") + "\n")));
    EXPECT_TRUE(core().settings.log_error);
    error_message("to the error log\n");
    EXPECT_EQ(read_file(dir / "err.log"), "to the error log\n");
}

TEST_F(CoreStart, MissingInitFileFailsWithItsMessage) {
    enginetest::CapturedMessages messages(dir);
    EXPECT_FALSE(engine_start(dir / "absent.ini"));
    EXPECT_EQ(messages.text(), "Init file not found - " + (dir / "absent.ini") + " aborting\n");
}

TEST_F(CoreStart, StartingAgainEmptiesTheVariablesAndBuffers) {
    const std::string ini = init_with("");
    ASSERT_TRUE(engine_start(ini));
    var_set("name", "Bob");
    core().previous_reply = "hello";
    ASSERT_TRUE(engine_start(ini));
    EXPECT_TRUE(core().variables.empty());
    EXPECT_EQ(core().previous_reply, "");
}

TEST_F(CoreStart, VariablesPlainAndStarred) {
    EXPECT_EQ(var_set("Name", "*Bob"), 2);  // new and starred: the star goes
    EXPECT_EQ(var_get("name"), "Bob");
    EXPECT_EQ(var_set("NAME", "*Ann"), 2);  // existing: value kept whole, mark kept
    EXPECT_EQ(var_get("name"), "*Ann");
    EXPECT_EQ(var_set("age", "12"), 1);
    EXPECT_EQ(var_set("age", "*13"), 1);
    EXPECT_EQ(var_get("AGE"), "*13");
    EXPECT_EQ(var_set("empty", ""), 1);
    EXPECT_EQ(var_get("empty"), "");  // exists, empty
    EXPECT_FALSE(var_get("nothing").has_value());
    EXPECT_TRUE(core().variables.size() == 3);  // a lookup without default creates nothing
}

TEST_F(CoreStart, VarGetDefaultCreatesAndLimitsApply) {
    EXPECT_EQ(var_get("personality", "normal"), "normal");
    ASSERT_EQ(core().variables.size(), 1u);
    EXPECT_FALSE(core().variables[0].starred);
    EXPECT_EQ(var_get("personality", "other"), "normal");

    EXPECT_EQ(var_get("mood", "*sad"), "*sad");  // returned as passed, created starred
    EXPECT_TRUE(core().variables.back().starred);
    EXPECT_EQ(core().variables.back().value, "sad");

    const std::string name41(41, 'n');
    var_set(name41, "x");
    EXPECT_FALSE(var_get(name41).has_value());  // too long a name is never found
    EXPECT_FALSE(var_get(std::string(40, 'm'), std::string(513, 'v')).has_value());
    EXPECT_EQ(var_get(std::string(40, 'm'), std::string(512, 'v')), std::string(512, 'v'));
}

TEST_F(CoreStart, LoadAndSaveVariablesFile) {
    write_file(dir / "vars.txt",
               "Last thing I said\r\n"
               "botname=Zorva\r\n"
               "name=*Bob\n"
               "\n"
               "no equals sign\n"
               "  spaced = out  \n"
               "x=a=b");
    load_vars(dir / "vars.txt");
    EXPECT_EQ(core().previous_reply, "Last thing I said\n");
    EXPECT_EQ(var_get("botname"), "Zorva");
    EXPECT_EQ(var_get("name"), "Bob");
    EXPECT_TRUE(core().variables[1].starred);
    EXPECT_EQ(var_get("spaced "), " out");  // spaces around '=' belong to both sides
    EXPECT_EQ(var_get("x"), "a=b");

    save_vars(dir / "out.txt");
    EXPECT_EQ(read_file(dir / "out.txt"),
              "Last thing I said\n\nbotname=Zorva\nname=*Bob\nspaced = out\nx=a=b\n");
}

TEST_F(CoreStart, LoadingOverAnExistingVariableKeepsItsMark) {
    var_set("name", "Ann");
    write_file(dir / "vars.txt", "prev\nname=*Bob\n");
    load_vars(dir / "vars.txt");
    EXPECT_EQ(var_get("name"), "*Bob");
    EXPECT_FALSE(core().variables[0].starred);
}

TEST_F(CoreStart, SingleLineFileSetsOnlyThePreviousReply) {
    write_file(dir / "vars.txt", "only line");
    load_vars(dir / "vars.txt");
    EXPECT_EQ(core().previous_reply, "only line");
    EXPECT_TRUE(core().variables.empty());
}

TEST_F(CoreStart, MissingVariablesFileIsCreatedFromTheDefaults) {
    write_file(dir / "defaults.txt", "hi\nbotname=Zorva\n");
    ASSERT_TRUE(engine_start(init_with("datafile=" + (dir / "defaults.txt") + "\n")));
    load_vars(dir / "user.txt");
    EXPECT_EQ(var_get("botname"), "Zorva");
    EXPECT_EQ(read_file(dir / "user.txt"), "hi\n\nbotname=Zorva\n");

    // Without defaults the requested file still comes into being.
    enginetest::reset_core();
    load_vars(dir / "other.txt");
    EXPECT_EQ(read_file(dir / "other.txt"), "\n");
}

TEST_F(CoreStart, SaveToAnUncreatableFileWritesItsMessageOnly) {
    enginetest::CapturedMessages messages(dir);
    save_vars(dir / "no/such/folder/vars.txt");
    EXPECT_EQ(messages.text(), "Error opening varfile/n");
}

TEST_F(CoreStart, SubstitutionPass) {
    write_file(dir / "subst.txt",
               "# rules\n"
               "' DON`T ',' DO NOT '\n"
               "' i ' ' YOU '   # lower-case search text is upper-cased\n"
               "' YOU ',' YOU TOO '\n"   // occurs inside its replacement: skipped
               "'',' X '\n"               // empty search text: skipped
               "' THREE ' only three quotes '\n"
               "'CAT''DOG'\n");
    File f = open_file(dir / "subst.txt", "rb");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"don't go", "DO NOT GO "},
        {"I I", "YOU YOU "},
        {"concatenate three", "CONDOGENATE THREE "},
        {"", " "},
    };
    for (const Case& c : cases) {
        std::string t = c.in;
        substitute(f.get(), t);
        EXPECT_EQ(t, c.out) << c.in;
    }
    std::string untouched = "don't";
    substitute(nullptr, untouched);
    EXPECT_EQ(untouched, "don't");
}

TEST_F(CoreStart, ConversationLogRecord) {
    ASSERT_TRUE(engine_start(init_with("logging=yes\nlogfile=" + (dir / "conv.log") + "\n")));
    var_set("name", "Bob");
    var_set("gender", "he");
    std::tm tm{};
    tm.tm_year = 100;
    tm.tm_mon = 10;
    tm.tm_mday = 1;
    tm.tm_hour = 20;
    tm.tm_min = 11;
    tm.tm_sec = 57;
    tm.tm_isdst = -1;
    log_exchange("HELLO", "Hi there.", std::mktime(&tm));
    EXPECT_EQ(read_file(dir / "conv.log"),
              "Wed Nov 01 20:11:57 2000\n"
              "'Bob' (null)/normal he/(null) (null)\n"
              "Client: HELLO\n"
              "Robot: Hi there.\n");
    EXPECT_EQ(var_get("personality"), "normal");

    enginetest::reset_core();
    log_exchange("HELLO", "x", 0);  // logging off: nothing, nothing created
    EXPECT_TRUE(core().variables.empty());
}

TEST_F(CoreStart, UnopenableLogsReportAndStartUpGoesOn) {
    enginetest::CapturedMessages messages(dir);
    ASSERT_TRUE(engine_start(init_with("log_error=yes\nerrorfile=" + (dir / "no/dir/err.log") +
                                       "\nlogging=yes\nlogfile=" + (dir / "no/dir/conv.log") + "\n")));
    EXPECT_EQ(messages.text(), "Error opening errorfile\n");
}
