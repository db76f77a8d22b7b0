// The age limit of the session files (sessiondays=): applied at start and
// once a day, only to the engine's own session files, never to a session
// held in memory; and a session write on a full file system: one notice
// for the host per run of failures, the old file left whole.
#include "core_testutil.h"
#include "session_retention.h"

#include <csignal>
#include <sys/resource.h>

using enginetest::CapturedMessages;
using enginetest::read_file;
using enginetest::ScratchDir;
using enginetest::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

class SessionRetention : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::reset_core();
        std::string drained;
        while (velwin::take_host_notice(drained)) {
        }
        fs::copy(std::string(ENGINE_FIXTURES) + "/chatters", dir.path(), fs::copy_options::recursive);
    }
    void TearDown() override {
        velwin::sessions_close();
        enginetest::reset_core();
    }

    void start(const std::string& extra) {
        write_file("data/zorva.ini", read_file("data/zorva.ini") + extra);
        ASSERT_TRUE(velwin::engine_start("data\\zorva.ini")) << messages.text();
    }
    // A stored session of `key`, last written `days` ago.
    static void old_session(const std::string& file, const std::string& key, int days) {
        write_file("log/sessions/" + file, key + "\n\n");
        set_age("log/sessions/" + file, days);
    }
    static void set_age(const std::string& path, int days) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
    }
    static std::vector<std::string> notices() {
        std::vector<std::string> out;
        std::string text;
        while (velwin::take_host_notice(text)) out.push_back(text);
        return out;
    }

    ScratchDir dir;
    enginetest::InDir in{dir.path()};
    CapturedMessages messages{dir};
};

TEST_F(SessionRetention, OldSessionFilesGoAtStartAndNothingElseDoes) {
    old_session("u_old.txt", "old", 31);
    old_session("u_recent.txt", "recent", 29);
    old_session("h_long_0123456789abcdef.txt", "long", 400);
    old_session("u_crashed.txt.tmp", "crashed", 40);
    old_session("notes.txt", "not a session", 400);
    fs::create_directories("elsewhere");
    old_session("../../elsewhere/u_target.txt", "target", 400);
    fs::create_symlink(fs::absolute("elsewhere/u_target.txt"), "log/sessions/u_link.txt");
    start("sessiondays=30\n");
    EXPECT_FALSE(fs::exists("log/sessions/u_old.txt"));
    EXPECT_FALSE(fs::exists("log/sessions/h_long_0123456789abcdef.txt"));
    EXPECT_FALSE(fs::exists("log/sessions/u_crashed.txt.tmp"));
    EXPECT_TRUE(fs::exists("log/sessions/u_recent.txt"));
    EXPECT_TRUE(fs::exists("log/sessions/notes.txt"));
    EXPECT_TRUE(fs::is_symlink("log/sessions/u_link.txt"));
    EXPECT_TRUE(fs::exists("elsewhere/u_target.txt"));
    EXPECT_EQ(notices(), std::vector<std::string>{"Removed 3 session files older than 30 days."});
}

TEST_F(SessionRetention, WithoutALimitOrWithABadOneEverySessionStays) {
    for (const char* line : {"", "sessiondays=0\n", "sessiondays=soon\n", "sessiondays=99999999\n"}) {
        old_session("u_old.txt", "old", 5000);
        start(line);
        EXPECT_TRUE(fs::exists("log/sessions/u_old.txt")) << line;
        EXPECT_EQ(velwin::core().settings.sessiondays, 0u) << line;
        velwin::sessions_close();
        fs::copy_file(std::string(ENGINE_FIXTURES) + "/chatters/data/zorva.ini", "data/zorva.ini",
                      fs::copy_options::overwrite_existing);
    }
    EXPECT_TRUE(notices().empty());
}

TEST_F(SessionRetention, ASessionInUseIsNeverTouchedAndTheSweepComesOnceADay) {
    start("sessiondays=30\n");
    velwin::set_user_name(u"Kim", "Kim");
    std::string reply;
    ASSERT_TRUE(velwin::engine_respond("my name is Kimberly", reply));
    velwin::session_save();
    velwin::set_user_name(u"Lee", "Lee");  // Kim stays in memory
    ASSERT_TRUE(fs::exists("log/sessions/u_kim.txt"));
    set_age("log/sessions/u_kim.txt", 100);
    old_session("u_gone.txt", "gone", 100);

    const std::time_t now = std::time(nullptr);
    velwin::sweep_sessions_daily(now + kDay - 60);  // not yet a day since the start
    EXPECT_TRUE(fs::exists("log/sessions/u_gone.txt"));
    velwin::sweep_sessions_daily(now + kDay);
    EXPECT_FALSE(fs::exists("log/sessions/u_gone.txt"));
    EXPECT_TRUE(fs::exists("log/sessions/u_kim.txt"));  // held in memory
    EXPECT_EQ(notices(), std::vector<std::string>{"Removed 1 session file older than 30 days."});

    // Out of memory it is an old file like any other.
    velwin::sessions_close();
    set_age("log/sessions/u_kim.txt", 100);
    velwin::sweep_sessions_daily(now + 2 * kDay);
    EXPECT_FALSE(fs::exists("log/sessions/u_kim.txt"));
}

// Files may grow no larger than `bytes` while it lives; writes past that
// fail as on a full disk (EFBIG instead of the signal).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

TEST_F(SessionRetention, AFullDiskIsToldOncePerRunOfFailuresAndLeavesTheOldFileWhole) {
    start("");
    std::string reply;
    velwin::set_user_name(u"Kim", "Kim");
    ASSERT_TRUE(velwin::engine_respond("my name is Kimberly", reply));
    velwin::session_save();
    const std::string before = read_file("log/sessions/u_kim.txt");
    ASSERT_GT(before.size(), 16u);
    {
        FileSizeLimit full(16);
        for (const char* line : {"I feel tired", "I feel great", "do you like tea"}) {
            ASSERT_TRUE(velwin::engine_respond(line, reply)) << line;  // chat goes on
            velwin::session_save();
        }
    }
    EXPECT_EQ(read_file("log/sessions/u_kim.txt"), before);
    EXPECT_FALSE(fs::exists("log/sessions/u_kim.txt.tmp"));
    const std::vector<std::string> told = notices();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Cannot write the session file"), std::string::npos) << told[0];
    // Room again: the session is written whole, and a later failure is told again.
    velwin::session_save();
    ASSERT_TRUE(velwin::engine_respond("how do I feel", reply));
    velwin::session_save();
    EXPECT_NE(read_file("log/sessions/u_kim.txt").find("\nmood=great\n"), std::string::npos)
        << read_file("log/sessions/u_kim.txt");
    {
        FileSizeLimit full(16);
        ASSERT_TRUE(velwin::engine_respond("I feel fine", reply));
        velwin::session_save();
    }
    EXPECT_EQ(notices().size(), 1u);
}

}  // namespace
