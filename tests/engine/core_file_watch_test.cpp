// FileWatch through the kernel's change reports: a file compared once is not
// compared again until a report comes, so every change must bring one.
#include "core_testutil.h"
#include "file_watch.h"

#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using enginetest::ScratchDir;
using enginetest::write_file;
using velwin::CheckRound;
using velwin::FileWatch;

// Times this far back are settled: the watch no longer compares content.
void let_times_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

struct OpenFile {
    int fd;
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(FileWatchNotices, EveryKindOfChangeIsSeenByTheNextRound) {
    ScratchDir dir;
    const std::string path = dir / "rules.txt";
    struct Change {
        const char* what;
        void (*make)(const std::string& path);
    };
    const Change changes[] = {
        {"same size, times put back",
         [](const std::string& p) {
             struct stat st{};
             ::stat(p.c_str(), &st);
             const int w = ::open(p.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(w, "X", 1, 0), 1);
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ::futimens(w, times);
             ::close(w);
         }},
        {"grown", [](const std::string& p) { write_file(p, "'A' 'B'\n'C' 'D'\n"); }},
        {"emptied", [](const std::string& p) { ::truncate(p.c_str(), 0); }},
        {"mode changed", [](const std::string& p) { ::chmod(p.c_str(), 0600); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        write_file(path, "'A' 'B'\n");
        let_times_settle();
        OpenFile file(path);
        FileWatch watch;
        std::string content;
        ASSERT_TRUE(watch.read(file.fd, content));
        {
            CheckRound round;
            EXPECT_TRUE(watch.unchanged(file.fd));
            EXPECT_TRUE(watch.unchanged(file.fd));
        }
        c.make(path);
        CheckRound round;
        EXPECT_FALSE(watch.unchanged(file.fd));
    }
}

TEST(FileWatchNotices, ANewFileBehindAReusedDescriptorIsNotTakenForTheOld) {
    ScratchDir dir;
    write_file(dir / "a.txt", "'A' 'B'\n");
    write_file(dir / "b.txt", "'A' 'C'\n");  // same size
    let_times_settle();
    FileWatch watch;
    int fd = -1;
    {
        OpenFile a(dir / "a.txt");
        fd = a.fd;
        std::string content;
        ASSERT_TRUE(watch.read(a.fd, content));
        CheckRound round;
        EXPECT_TRUE(watch.unchanged(a.fd));
    }
    OpenFile b(dir / "b.txt");
    if (b.fd != fd) GTEST_SKIP() << "the descriptor was not reused";
    CheckRound round;
    EXPECT_FALSE(watch.unchanged(b.fd));
}

}  // namespace
