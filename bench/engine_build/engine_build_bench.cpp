// Measures the engine's work-file build on generated AIML sets and compares
// it with a plain copy of the same bytes (reading the AIML files and writing
// that many bytes twice: the unsorted file, then the sorted one).
//
// Usage: bench_engine_build [SIZES...]   (default 1000 10000 100000)
// Each start-up runs in a child process; "+anon KB" is the anonymous memory
// that start-up added (flat in the number of categories is the goal).
#include "engine_core.h"
#include "../common/procstatus.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Shared vocabulary for the generated patterns and thats. With only 30 entries, short patterns
// repeat often, so a set holds duplicates as well as distinct patterns.
const char* const kWords[] = {"HELLO", "WHAT", "IS", "YOUR", "NAME", "DO", "YOU", "LIKE", "CATS", "DOGS",
                              "WHERE", "ARE", "FROM", "I", "AM", "TELL", "ME", "ABOUT", "THE", "WEATHER",
                              "MUSIC", "GAME", "PLAY", "WHY", "HOW", "OLD", "GOOD", "BAD", "MOVIES", "12"};

// Writes `count` categories into files of 1,000 each and the AIML list.
std::uintmax_t generate(const fs::path& dir, int count) {
    fs::create_directories(dir / "aiml");
    fs::create_directories(dir / "data");
    // Seeding with the size makes every run for that size draw the same set, so timings from
    // separate runs compare like with like.
    std::mt19937 gen(static_cast<unsigned>(count));
    std::ofstream list(dir / "aiml/list.txt");
    std::uintmax_t bytes = 0;
    // `done` runs on across files while `file` only names them: 2500 categories give files of
    // 1000, 1000 and 500.
    for (int file = 0, done = 0; done < count; ++file) {
        const std::string name = "aiml/set" + std::to_string(file) + ".aiml";
        list << "aiml\\set" << file << ".aiml\n";
        std::ostringstream out;
        out << "<zorva>\n";
        for (int k = 0; k < 1000 && done < count; ++k, ++done) {
            int words = 1 + static_cast<int>(gen() % 6);
            std::string pattern;
            // Three of the ten values add a wildcard: 0 and 1 in front, 2 at the end. With the
            // words CATS DOGS, 0 gives "* CATS DOGS" and 2 gives "CATS DOGS *".
            int wild = static_cast<int>(gen() % 10);
            if (wild == 0) pattern = "* ";
            if (wild == 1) pattern = "_ ";
            for (int w = 0; w < words; ++w) pattern += std::string(w ? " " : "") + kWords[gen() % std::size(kWords)];
            if (wild == 2) pattern += " *";
            out << "<category>\n<pattern>" << pattern << "</pattern>\n";
            if (gen() % 10 == 0) out << "<that>DO YOU LIKE " << kWords[gen() % std::size(kWords)] << "</that>\n";
            // The running number keeps every template distinct even where patterns repeat.
            out << "<template>Answer " << done << " about <star/>, <getname/>. <set_it>" << pattern
                << "</set_it></template>\n</category>\n";
        }
        out << "</zorva>\n";
        std::ofstream(dir / name) << out.str();
        // Counts the AIML files alone, not the list or the ini file.
        bytes += out.str().size();
    }
    std::ofstream(dir / "data/zorva.ini") << "aimlfile=aiml\\list.txt\npatternfile=data\\patterns.txt\n"
                                             "templatefile=data\\templates.txt\nunsortedfile=data\\unsorted.txt\n";
    return bytes;
}

// Baseline for the build time: reads every listed file into memory, then writes the whole text
// twice.
double plain_copy_seconds(const fs::path& dir) {
    auto start = Clock::now();
    std::string all;
    std::ifstream list(dir / "aiml/list.txt");
    std::string line;
    while (std::getline(list, line)) {
        // The list holds backslash paths, which must become forward slashes before they can be
        // joined to `dir` here.
        std::replace(line.begin(), line.end(), '\\', '/');
        std::ifstream in(dir / line, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    for (const char* name : {"copy1.txt", "copy2.txt"}) {
        std::FILE* f = std::fopen((dir / "data" / name).c_str(), "wb");
        std::fwrite(all.data(), 1, all.size(), f);
        std::fclose(f);
    }
    // The clock stops before the copies are deleted, so clean-up is not timed.
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(dir / "data/copy1.txt");
    fs::remove(dir / "data/copy2.txt");
    return s;
}

using benchgen::rss_anon_kb;

// Sent through a pipe as raw bytes, so it must stay trivially copyable: no strings or other owning
// members.
struct BuildResult {
    double seconds = 0;
    long peak_rss_kb = 0;
    long anon_kb = 0;
    bool ok = false;
};

// One start-up that builds the work files, in a child process.
BuildResult build_in_child(const fs::path& dir) {
    // Removes the previous round's work files so that each start-up begins without them.
    fs::remove(dir / "data/patterns.txt");
    fs::remove(dir / "data/templates.txt");
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The ini file uses relative paths. Changing folder in the child leaves the parent's
        // working directory alone.
        fs::current_path(dir);
        // The forked child inherits the parent's anonymous memory, so this baseline is subtracted
        // below.
        const long anon_before = rss_anon_kb();
        auto start = Clock::now();
        BuildResult r;
        r.ok = velwin::engine_start("data\\zorva.ini");
        r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        r.anon_kb = rss_anon_kb() - anon_before;  // what the start-up itself added
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        // Unlike `anon_kb`, this is the peak of the whole process, with no baseline taken off.
        r.peak_rss_kb = ru.ru_maxrss;
        ssize_t n = ::write(fds[1], &r, sizeof r);
        ::_exit(n == sizeof r ? 0 : 1);
    }
    ::close(fds[1]);
    BuildResult r;
    // The parent has closed its write end, so a child that dies before writing gives end of file
    // here instead of a hang. A short read counts as a failed build.
    if (::read(fds[0], &r, sizeof r) != sizeof r) r.ok = false;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    const fs::path root = fs::temp_directory_path() / ("velwin-bench-" + std::to_string(::getpid()));
    std::printf("%-11s %10s %10s %12s %10s %8s %13s %12s\n", "categories", "AIML MB", "build s", "categories/s",
                "copy s", "ratio", "peak RSS KB", "+anon KB");
    for (int count : sizes) {
        const fs::path dir = root / std::to_string(count);
        const std::uintmax_t bytes = generate(dir, count);
        BuildResult best;
        double copy = 1e9;
        for (int round = 0; round < 3; ++round) {
            BuildResult r = build_in_child(dir);
            if (!r.ok) {
                std::fprintf(stderr, "build of %d categories failed\n", count);
                return 1;
            }
            // Keeps the fastest round whole, so the memory figures printed belong to the same
            // start-up as the time. The fastest copy is picked separately and may come from
            // another round.
            if (round == 0 || r.seconds < best.seconds) best = r;
            copy = std::min(copy, plain_copy_seconds(dir));
        }
        // The ratio is build time over copy time: 0.5 s against 0.1 s prints 5.00. MB here means a
        // million bytes.
        std::printf("%-11d %10.2f %10.4f %12.0f %10.4f %8.2f %13ld %12ld\n", count, bytes / 1e6, best.seconds,
                    count / best.seconds, copy, best.seconds / copy, best.peak_rss_kb, best.anon_kb);
        std::fflush(stdout);
    }
    fs::remove_all(root);
    return 0;
}
