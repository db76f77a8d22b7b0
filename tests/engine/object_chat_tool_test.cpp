// velwin-chat run as a separate program on small personalities.
#include "core_testutil.h"

#include <algorithm>

#include <sys/wait.h>

using enginetest::read_file;
using enginetest::ScratchDir;
using enginetest::write_file;

namespace {

// status keeps -1 unless the command ended by a normal exit, so no expected exit code can match it
// by accident.
struct ChatRun {
    int status = -1;
    std::string out, err;
};

// Runs velwin-chat with `args`, feeding `input` on standard input.
ChatRun run_chat(const ScratchDir& scratch, const std::string& args, const std::string& input) {
    write_file(scratch / "stdin.txt", input);
    // Paths are wrapped in single quotes for the shell, while args goes in as it is, so callers
    // must quote their own paths. Each run overwrites the same output files, so their text is read
    // into the result before another run can start.
    const std::string cmd = std::string("'") + VELWIN_CHAT + "' " + args + " <'" + (scratch / "stdin.txt") + "' >'" +
                            (scratch / "stdout.txt") + "' 2>'" + (scratch / "stderr.txt") + "'";
    ChatRun r;
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code: an exit with 2 arrives as 512 on Linux
    // and is unpacked to 2 here.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(scratch / "stdout.txt");
    r.err = read_file(scratch / "stderr.txt");
    return r;
}

class ChatTool : public ::testing::Test {
protected:
    // Copies the fixture because the program writes work files, logs and sessions into the folder.
    // A second call with the same name in one test fails, since the copy does not overwrite
    // existing files.
    std::string personality(const std::string& name) {
        std::filesystem::copy(std::string(ENGINE_FIXTURES) + "/" + name, dir.path() / name,
                              std::filesystem::copy_options::recursive);
        return (dir.path() / name).string();
    }
    ScratchDir dir;
};

}  // namespace

TEST_F(ChatTool, AnswersOneLinePerInputLineAndBuildsTheWorkFiles) {
    const std::string p = personality("tiny");
    // Three line breaks and an unterminated tail make four input lines; the empty one is answered
    // too.
    ChatRun r = run_chat(dir, "--dir '" + p + "' --user Bob", "hello\nsomething else\r\n\nlast without break");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::size_t lines = 0;
    for (char c : r.out) lines += c == '\n';
    EXPECT_EQ(lines, 4u) << r.out;
    EXPECT_TRUE(std::filesystem::exists(p + "/data/patterns.txt"));
    EXPECT_TRUE(std::filesystem::exists(p + "/data/templates.txt"));
    EXPECT_FALSE(std::filesystem::exists(p + "/data/unsorted.txt"));
    // rfind with position 0 can match only at the start, so later log messages are free to vary.
    EXPECT_EQ(read_file(p + "/errors.txt").rfind("Error log opened\r\n", 0), 0u);
}

TEST_F(ChatTool, EmptyInputExitsCleanly) {
    const std::string p = personality("tiny");
    ChatRun r = run_chat(dir, "--dir '" + p + "'", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(ChatTool, MissingVariablesFileIsOnlyAWarning) {
    const std::string p = personality("tiny");
    // The four backslashes are two in the string, and the shell makes one of them, so the program
    // receives a single backslash between log and new.txt.
    ChatRun r = run_chat(dir, "--dir '" + p + "' --vars log\\\\new.txt", "hi\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;  // answered all the same
}

TEST_F(ChatTool, NestingErrorFailsStartUp) {
    const std::string p = personality("nesting");
    ChatRun r = run_chat(dir, "--dir '" + p + "'", "hello\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("errors.txt"), std::string::npos) << r.err;
    EXPECT_NE(read_file(p + "/errors.txt").find("\nError 5 encountered in file aiml\\bad.aiml, at line 5\nAborting.\n"),
              std::string::npos);
}

TEST_F(ChatTool, CommandLineErrorsAndHelp) {
    struct Case {
        std::string args;
        int status;
        std::string in_out, in_err;
    };
    // Status 2 marks a bad command line, 1 a failed start. An empty in_out or in_err matches any
    // output, because find returns 0 for an empty string; it does not demand an empty stream.
    const Case cases[] = {
        {"--help", 0, "--vars FILE", ""},
        {"--bogus", 2, "", "unknown argument"},
        {"--dir", 2, "", "needs a value"},
        {"--dir '" + (dir / "no-such-folder") + "'", 1, "", "cannot change into"},
        {"--dir '" + dir.path().string() + "' --init absent.ini", 1, "", "errors.txt"},
    };
    for (const Case& c : cases) {
        ChatRun r = run_chat(dir, c.args, "");
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.out.find(c.in_out), std::string::npos) << c.args;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST_F(ChatTool, PipedTextIsTheEnginesCodePageUnlessUtf8IsAsked) {
    const std::string p = personality("tiny");
    const std::string args = "--dir '" + p + "' --user 'Jos\xC3\xA9'";
    // Piped output holds the engine's own Windows-1252 bytes; arguments are UTF-8.
    EXPECT_EQ(run_chat(dir, args, "HELLO\n").out, "Hi there, Jos\xE9.\\nI am Tiny. \\n\n");
    EXPECT_EQ(run_chat(dir, args + " --encoding utf8", "HELLO\n").out,
              "Hi there, Jos\xC3\xA9.\\nI am Tiny. \\n\n");
    EXPECT_EQ(run_chat(dir, args + " --encoding latin9", "").status, 2);
}

TEST_F(ChatTool, SpeakersAreKeptApartAndRememberedAcrossRuns) {
    const std::string p = personality("chatters");
    // A line without a prefix belongs to the last speaker, so Lee asks about tea, and Lee's yes in
    // the second run finds that question still open.
    ChatRun first = run_chat(dir, "--dir '" + p + "' --speakers",
                             "Kim: my name is Kimberly\nLee: I feel fine\ndo you like tea\n");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Hello Kimberly. \\n\nNoted. \\n\nDo you like tea? \\n\n");
    // A new process: the sessions come back from log/sessions.
    ChatRun second = run_chat(dir, "--dir '" + p + "' --speakers --user Lee",
                              "yes\nKIM: what is my name\nso, well: maybe\nLee:what is my name\n");
    EXPECT_EQ(second.status, 0) << second.err;
    // A prefix matches in any letter case, so KIM finds Kim's session, and it needs no space after
    // the colon. Lee never stated a name, so the speaker name is given back.
    EXPECT_EQ(second.out, "Good, tea it is. \\n\nYou are Kimberly. \\n\nTell me more. \\n\nYou are Lee. \\n\n");
    EXPECT_TRUE(std::filesystem::exists(p + "/log/sessions/u_kim.txt"));
}
