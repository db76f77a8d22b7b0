// Measures how fast the engine answers, on generated sets of 1,000 to
// 100,000 categories and on the default personality, and checks the two
// promises of the on-disk matcher:
//   (a) matching a sentence costs at most 3x a raw pass over the same bytes:
//       reading exactly the groups that sentence must read and finding their
//       line breaks, nothing else;
//   (b) the process's anonymous memory does not grow with the set: RssAnon
//       at 100,000 categories within 1 MB of that at 1,000.
//
// Columns: sentences/s of the whole reply operation; microseconds per
// sentence for answering (matching, reading and evaluating the template),
// for matching alone and for the raw pass; their ratio; RssAnon at the end.
//
// Usage: bench_engine_answer [--personality DIR] [SIZES...]
//   default sizes 1000 10000 100000; the personality defaults to
//   BotType/default beside this program and is measured on a copy.
// Every measurement runs in a fresh process, so its memory is its own.
#include "engine_core.h"
#include "../common/procstatus.h"
#include "matcher.h"

#include "../common/generated_aiml.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kPersonalityLines[] = {
    "hello", "how are you", "what is your name", "my name is kim", "what is my name", "how old are you",
    "who made you", "what are you", "do you like games", "yes", "no", "i am from berlin", "where am i from",
    "what games do you play", "tell me a joke", "thanks", "bye", "i like starcraft", "why", "ok",
    "are you a robot", "what time is it", "lol", "see you later", "good morning", "who is your master",
    "i am 25 years old", "how old am i", "do you play warcraft", "what is battle net"};

using benchgen::rss_anon_kb;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Byte ranges of the 27 groups of a pattern work file, found by one scan.
struct Groups {
    std::array<long, velwin::kGroupCount> begin{}, end{};
    long size = 0;
};

Groups scan_groups(const std::string& path) {
    Groups g;
    g.begin.fill(-1);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    long pos = 0;
    int last = -1;
    while (std::getline(in, line)) {
        int group = velwin::group_of(line.empty() ? '\0' : line[0]);
        if (group != last) {
            if (last >= 0) g.end[last] = pos;
            if (g.begin[group] < 0) g.begin[group] = pos;
            last = group;
        }
        pos += static_cast<long>(line.size()) + 1;
    }
    if (last >= 0) g.end[last] = pos;
    g.size = pos;
    for (int i = 0; i < velwin::kGroupCount; ++i)
        if (g.begin[i] < 0) g.begin[i] = g.end[i] = 0;
    return g;
}

// The raw pass: read [from, to) through the same kind of buffer the matcher
// uses and count its lines.
long count_lines(int fd, long from, long to) {
    static std::vector<char> buf(64 * 1024);
    long lines = 0;
    while (from < to) {
        std::size_t want = static_cast<std::size_t>(std::min<long>(to - from, static_cast<long>(buf.size())));
        ssize_t n = ::pread(fd, buf.data(), want, from);
        if (n <= 0) break;
        const char* p = buf.data();
        const char* e = p + n;
        while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(e - p))) {
            ++lines;
            p = static_cast<const char*>(nl) + 1;
        }
        from += n;
    }
    return lines;
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Runs `round` until it has taken at least `min_seconds` and at least three
// times; returns the best time of one round.
template <class F>
double best_round(F round, double min_seconds = 0.6) {
    double best = 1e30, total = 0;
    for (int i = 0; i < 3 || total < min_seconds; ++i) {
        auto t = Clock::now();
        round();
        double s = seconds_since(t);
        best = std::min(best, s);
        total += s;
        if (i > 200) break;
    }
    return best;
}

// Child: the engine started on DIR, answering the lines of INPUTS.
int measure(const fs::path& dir, const fs::path& inputs_file) {
    const std::vector<std::string> inputs = read_lines(inputs_file);
    fs::current_path(dir);
    if (!velwin::engine_start("data/zorva.ini")) return 1;
    velwin::var_set("name", "kim");

    // Whole reply operation: substitution, cutting, matching, evaluation, tidying.
    std::string reply;
    double respond_s = best_round([&] {
        for (const std::string& in : inputs) velwin::engine_respond(in, reply);
    });

    // Matcher alone against the raw pass over the same groups.
    std::vector<std::string> sentences;
    for (std::string s : inputs) {
        velwin::to_upper(s);
        velwin::keep_word_chars(s);
        sentences.push_back(s);
    }
    double answer_s = best_round([&] {
        for (const std::string& s : sentences) velwin::answer_sentence(s);
    });
    const Groups g = scan_groups("data/patterns.txt");
    const int fd = fileno(velwin::core().patterns.get());
    volatile long sink = 0;
    auto raw_round = [&] {
        long lines = 0;
        for (const std::string& s : sentences) {
            int letter = velwin::group_of(s.empty() ? '\0' : s[0]);
            if (letter != velwin::kOtherGroup) lines += count_lines(fd, g.begin[letter], g.end[letter]);
            lines += count_lines(fd, g.begin[velwin::kOtherGroup], g.size);
        }
        sink = sink + lines;
    };
    auto match_round = [&] {
        for (const std::string& s : sentences) velwin::find_best(s);
    };
    // Alternate the two so that both see the same load on a shared machine.
    double match_s = 1e30, raw_s = 1e30, total = 0;
    for (int i = 0; i < 5 || (total < 1.5 && i < 400); ++i) {
        auto t = Clock::now();
        raw_round();
        raw_s = std::min(raw_s, seconds_since(t));
        auto u = Clock::now();
        match_round();
        match_s = std::min(match_s, seconds_since(u));
        total += seconds_since(t);
    }

    const double n = static_cast<double>(inputs.size());
    std::printf("%.1f %.3f %.3f %.3f %ld\n", n / respond_s, answer_s / n * 1e6, match_s / n * 1e6, raw_s / n * 1e6,
                rss_anon_kb());
    return 0;
}

int build(const fs::path& dir) {
    fs::current_path(dir);
    return velwin::engine_start("data/zorva.ini") ? 0 : 1;
}

// Runs this program again with `args`; returns its first output line.
std::string run_child(const std::vector<std::string>& args, bool& ok) {
    int fds[2];
    ok = false;
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        static std::string self = fs::read_symlink("/proc/self/exe").string();
        argv.push_back(self.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out.substr(0, out.find('\n'));
}

struct Result {
    double respond_sps = 0, answer_us = 0, match_us = 0, raw_us = 0;
    long anon_kb = 0;
};

bool run_set(const fs::path& dir, const fs::path& inputs, Result& r) {
    bool ok = false;
    run_child({"--build", dir.string()}, ok);
    if (!ok) return false;
    std::string line = run_child({"--measure", dir.string(), inputs.string()}, ok);
    return ok && std::sscanf(line.c_str(), "%lf %lf %lf %lf %ld", &r.respond_sps, &r.answer_us, &r.match_us,
                             &r.raw_us, &r.anon_kb) == 5;
}

void print_row(const std::string& name, const Result& r) {
    std::printf("%-22s %12.0f %10.1f %10.1f %10.1f %8.2f %10ld\n", name.c_str(), r.respond_sps, r.answer_us,
                r.match_us, r.raw_us, r.match_us / r.raw_us, r.anon_kb);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--build") == 0) return build(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv[3]);

    fs::path personality = fs::read_symlink("/proc/self/exe").parent_path() / "BotType/default";
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--personality") == 0 && i + 1 < argc)
            personality = argv[++i];
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    const fs::path root = fs::temp_directory_path() / ("velwin-answer-bench-" + std::to_string(::getpid()));
    std::printf("%-22s %12s %10s %10s %10s %8s %10s\n", "set", "sentences/s", "answer us", "match us", "raw us",
                "ratio", "RssAnon KB");
    std::vector<std::pair<int, Result>> results;
    double worst_ratio = 0;
    for (int count : sizes) {
        const fs::path dir = root / std::to_string(count);
        const std::vector<std::string> patterns = benchgen::generate(dir, count);
        {
            std::ofstream out(dir / "inputs.txt");
            for (const std::string& s : benchgen::inputs(patterns, 1000)) out << s << "\n";
        }
        Result r;
        if (!run_set(dir, dir / "inputs.txt", r)) {
            std::fprintf(stderr, "the set of %d categories failed\n", count);
            fs::remove_all(root);
            return 1;
        }
        print_row(std::to_string(count) + " categories", r);
        results.emplace_back(count, r);
        worst_ratio = std::max(worst_ratio, r.match_us / r.raw_us);
    }

    if (fs::exists(personality / "data/zorva.ini")) {
        const fs::path copy = root / "personality";
        fs::copy(personality, copy, fs::copy_options::recursive);
        fs::remove(copy / "data/patterns.txt");
        fs::remove(copy / "data/templates.txt");
        {
            std::ofstream out(copy / "inputs.txt");
            for (const char* s : kPersonalityLines) out << s << "\n";
        }
        Result r;
        if (run_set(copy, copy / "inputs.txt", r))
            print_row("default personality", r);
        else
            std::printf("default personality: could not be started\n");
    } else {
        std::printf("default personality: not found at %s\n", personality.c_str());
    }

    std::printf("\n(a) matcher against a raw pass over the same groups: worst ratio %.2f (target 3.00): %s\n",
                worst_ratio, worst_ratio <= 3.0 ? "met" : "NOT met");
    auto find = [&](int n) -> const Result* {
        for (auto& [count, r] : results)
            if (count == n) return &r;
        return nullptr;
    };
    const Result* small = find(1000);
    const Result* large = find(100000);
    if (small && large) {
        long grown = large->anon_kb - small->anon_kb;
        std::printf("(b) RssAnon at 100,000 categories minus at 1,000: %ld KB (target at most 1024 KB): %s\n", grown,
                    grown <= 1024 ? "met" : "NOT met");
    }
    fs::remove_all(root);
    return 0;
}
