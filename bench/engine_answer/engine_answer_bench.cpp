// Measures how fast the engine answers through the pattern index and through
// the line scan, side by side in the same process, on generated sets of
// 1,000 to 100,000 categories, on the default personality and on a large set
// with realistic shapes (reduction chains, many wildcard patterns).
//
// Columns: sentences/s of the whole reply operation through the index and
// through the scan, and their ratio; microseconds per sentence for matching
// alone through each; the first reply after start-up on reused work files
// (which builds the index and stores it) and the index build inside it; the
// first reply of a second start-up, which loads the stored index, and the
// load inside it; the index's heap;
// RssAnon at the end; and how many sentences the two disagreed on (must be 0).
// Rates are medians of interleaved rounds, so both see the same load, once
// on the clock and once in processor time (on a shared machine the clock
// also counts the waits for a turn).
//
// Usage: bench_engine_answer [--personality DIR] [--realistic N] [SIZES...]
//   default sizes 1000 10000 100000; the personality defaults to
//   BotType/default beside this program and is measured on a copy; the
//   realistic set has 250,000 categories unless N says otherwise (0: none).
// bench_engine_answer --rounds DIR INPUTS N answers the lines of INPUTS
//   N times on the personality in DIR (after one round to warm up), for
//   profiling and for timing from outside.
// bench_engine_answer --replies DIR INPUTS prints every reply, the random
//   generator and the clock fixed, to compare two builds byte for byte.
// Every measurement runs in a fresh process, so its memory is its own.
#include "engine_core.h"
#include "evaluator.h"
#include "matcher.h"
#include "pattern_index.h"

#include "../common/generated_aiml.h"
#include "../common/procstatus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Sentences in one input line, cut the way the reply operation cuts them.
int sentences_in(const std::string& line) {
    int n = 0;
    bool text = false;
    for (char c : line) {
        if (c == '.' || c == '?' || c == '!') {
            n += text;
            text = false;
        } else if (c != ' ') {
            text = true;
        }
    }
    return n + text;
}

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds of one call of `f`, on the clock and in processor time, repeated
// until it has taken `at_least`.
struct Timing {
    std::vector<double> wall, cpu;
};
template <class F>
void per_call(Timing& out, F f, double at_least) {
    int calls = 0;
    auto t = Clock::now();
    const double c = cpu_seconds();
    do {
        f();
        ++calls;
    } while (seconds_since(t) < at_least);
    out.wall.push_back(seconds_since(t) / calls);
    out.cpu.push_back((cpu_seconds() - c) / calls);
}

// Child: the engine started on DIR's reused work files, answering INPUTS.
int measure(const fs::path& dir, const fs::path& inputs_file) {
    const std::vector<std::string> inputs = read_lines(inputs_file);
    fs::current_path(dir);
    auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    if (!velwin::engine_start("data/zorva.ini")) return 1;
    velwin::var_set("name", "kim");
    std::string reply;
    velwin::engine_respond(inputs.front(), reply);
    const double first_reply_s = seconds_since(t0);
    const double first_reply_cpu_s = cpu_seconds() - c0;
    const velwin::PatternIndex* index = velwin::current_pattern_index();
    if (!index) return 1;
    const double build_s = index->figures().build_seconds;
    const std::size_t index_bytes = index->figures().memory_bytes;

    double sentences = 0;
    for (const std::string& in : inputs) sentences += sentences_in(in);
    std::vector<std::string> normalised;
    for (std::string s : inputs) {
        velwin::to_upper(s);
        velwin::keep_word_chars(s);
        normalised.push_back(s);
    }

    // Both roads must pick the same winner for every sentence measured.
    int disagreements = 0;
    for (const std::string& s : normalised) {
        const long a = velwin::find_best(s);
        const std::string pa = velwin::core().best_pattern;
        const long b = velwin::find_best_scan(s);
        if (a != b || pa != velwin::core().best_pattern) ++disagreements;
    }

    auto respond_all = [&] {
        for (const std::string& in : inputs) velwin::engine_respond(in, reply);
    };
    Timing index_respond, scan_respond, index_match, scan_match;
    auto started = Clock::now();
    for (int round = 0; round < 3 || (seconds_since(started) < 2.0 && round < 200); ++round) {
        velwin::set_scan_only(false);
        per_call(index_respond, respond_all, 0.05);
        per_call(index_match, [&] { for (const std::string& s : normalised) velwin::find_best(s); }, 0.05);
        velwin::set_scan_only(true);
        per_call(scan_respond, respond_all, 0.05);
        per_call(scan_match, [&] { for (const std::string& s : normalised) velwin::find_best_scan(s); }, 0.05);
        velwin::set_scan_only(false);
    }
    const double n = static_cast<double>(normalised.size());
    std::printf("%.1f %.1f %.3f %.3f %.1f %.1f %.3f %.3f %.3f %.3f %zu %ld %d %.3f\n", sentences / median(index_respond.wall),
                sentences / median(scan_respond.wall), median(index_match.wall) / n * 1e6,
                median(scan_match.wall) / n * 1e6, sentences / median(index_respond.cpu),
                sentences / median(scan_respond.cpu), median(index_match.cpu) / n * 1e6,
                median(scan_match.cpu) / n * 1e6, first_reply_s * 1e3, build_s * 1e3, index_bytes / 1024,
                rss_anon_kb(), disagreements, first_reply_cpu_s * 1e3);
    return 0;
}

// Child: start-up on work files and a stored index left by an earlier run,
// and the first reply.
int first_reply(const fs::path& dir, const std::string& input) {
    fs::current_path(dir);
    auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    if (!velwin::engine_start("data/zorva.ini")) return 1;
    std::string reply;
    velwin::engine_respond(input, reply);
    const double first_s = seconds_since(t0);
    const double first_cpu_s = cpu_seconds() - c0;
    const velwin::PatternIndex* index = velwin::current_pattern_index();
    if (!index) return 1;
    std::printf("%.3f %.3f %d %.3f\n", first_s * 1e3, index->figures().build_seconds * 1e3,
                index->figures().loaded ? 1 : 0, first_cpu_s * 1e3);
    return 0;
}

// The whole reply operation over `inputs`, `rounds` times; kept out of line
// so that a profiler can be told to count only this:
//   valgrind --tool=callgrind --toggle-collect='*answer_rounds*' bench_engine_answer --rounds ...
[[gnu::noinline]] void answer_rounds(const std::vector<std::string>& inputs, int rounds, std::string& reply) {
    for (int round = 0; round < rounds; ++round)
        for (const std::string& in : inputs) velwin::engine_respond(in, reply);
}

// Child or profiling run: DIR started and warmed up on INPUTS, then `rounds`
// rounds of them; prints sentences per second in processor time.
int rounds(const fs::path& dir, const fs::path& inputs_file, int count) {
    const std::vector<std::string> inputs = read_lines(inputs_file);
    fs::current_path(dir);
    if (inputs.empty() || !velwin::engine_start("data/zorva.ini")) return 1;
    std::string reply;
    for (const std::string& in : inputs) velwin::engine_respond(in, reply);
    double sentences = 0;
    for (const std::string& in : inputs) sentences += sentences_in(in);
    const double c = cpu_seconds();
    answer_rounds(inputs, count, reply);
    std::printf("%.0f sentences/s in processor time over %d rounds\n", sentences * count / (cpu_seconds() - c), count);
    return 0;
}

// Every reply to INPUTS on DIR, one a line (line breaks as \\n), with the
// random generator and the clock fixed: two builds must print the same.
int replies(const fs::path& dir, const fs::path& inputs_file) {
    const std::vector<std::string> inputs = read_lines(inputs_file);
    fs::current_path(dir);
    if (!velwin::engine_start("data/zorva.ini")) return 1;
    velwin::core().random.seed = 1;
    velwin::set_fixed_time(973109517);
    std::string reply;
    for (const std::string& in : inputs) {
        const bool ok = velwin::engine_respond(in, reply);
        std::string shown;
        for (char ch : reply) shown += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        std::printf("%s%s\n", ok ? "" : "(failed) ", shown.c_str());
    }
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
    ssize_t got;
    while ((got = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out.substr(0, out.find('\n'));
}

// Rates and times on the clock and in processor time (the machine may be
// shared: processor time leaves out the waits for a turn).
struct Rates {
    double index_sps = 0, scan_sps = 0, index_us = 0, scan_us = 0;
};
struct Result {
    Rates wall, cpu;
    double first_ms = 0, build_ms = 0, reuse_first_ms = 0, load_ms = 0;
    double first_cpu_ms = 0, reuse_first_cpu_ms = 0;
    bool reused = false;
    long index_kb = 0, anon_kb = 0;
    int disagreements = 0;
};

bool run_set(const fs::path& dir, const fs::path& inputs, Result& r, double* work_build_s = nullptr) {
    bool ok = false;
    auto t = Clock::now();
    run_child({"--build", dir.string()}, ok);
    if (work_build_s) *work_build_s = seconds_since(t);
    if (!ok) return false;
    std::string line = run_child({"--measure", dir.string(), inputs.string()}, ok);
    if (!ok) return false;
    // Again from the top, now with the index the first run stored.
    const std::vector<std::string> asked = read_lines(inputs);
    int loaded = 0;
    const std::string again = run_child({"--first", dir.string(), asked.empty() ? "hello" : asked.front()}, ok);
    if (!ok || std::sscanf(again.c_str(), "%lf %lf %d %lf", &r.reuse_first_ms, &r.load_ms, &loaded,
                           &r.reuse_first_cpu_ms) != 4)
        return false;
    r.reused = loaded != 0;
    return std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %ld %ld %d %lf", &r.wall.index_sps,
                             &r.wall.scan_sps, &r.wall.index_us, &r.wall.scan_us, &r.cpu.index_sps, &r.cpu.scan_sps,
                             &r.cpu.index_us, &r.cpu.scan_us, &r.first_ms, &r.build_ms, &r.index_kb, &r.anon_kb,
                             &r.disagreements, &r.first_cpu_ms) == 14;
}

void print_header() {
    std::printf("%-24s %-5s %12s %11s %7s %9s %9s %8s %8s %8s %8s %9s %10s %6s\n", "set", "clock", "index sent/s",
                "scan sent/s", "ratio", "index us", "scan us", "1st ms", "build ms", "reuse ms", "load ms",
                "index KB", "RssAnon KB", "differ");
}

void print_rates(const std::string& name, const char* clock, const Rates& r) {
    std::printf("%-24s %-5s %12.0f %11.0f %7.1f %9.2f %9.1f", name.c_str(), clock, r.index_sps, r.scan_sps,
                r.index_sps / r.scan_sps, r.index_us, r.scan_us);
}

void print_row(const std::string& name, const Result& r) {
    print_rates(name, "wall", r.wall);
    char load[32] = "not used";
    if (r.reused) std::snprintf(load, sizeof load, "%.1f", r.load_ms);
    std::printf(" %8.1f %8.1f %8.1f %8s %9ld %10ld %6d\n", r.first_ms, r.build_ms, r.reuse_first_ms, load, r.index_kb,
                r.anon_kb, r.disagreements);
    print_rates("", "cpu", r.cpu);
    std::printf(" %8.1f %8s %8.1f\n", r.first_cpu_ms, "", r.reuse_first_cpu_ms);
    std::fflush(stdout);
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--build") == 0) return build(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--first") == 0) return first_reply(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "--replies") == 0) return replies(argv[2], argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "--rounds") == 0) return rounds(argv[2], argv[3], std::atoi(argv[4]));

    fs::path personality = fs::read_symlink("/proc/self/exe").parent_path() / "BotType/default";
    int realistic = 250000;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--personality") == 0 && i + 1 < argc)
            personality = argv[++i];
        else if (std::strcmp(argv[i], "--realistic") == 0 && i + 1 < argc)
            realistic = std::atoi(argv[++i]);
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {1000, 10000, 100000};

    const fs::path root = fs::temp_directory_path() / ("velwin-answer-bench-" + std::to_string(::getpid()));
    print_header();
    std::vector<std::pair<int, Result>> results;
    int disagreements = 0;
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
        disagreements += r.disagreements;
    }

    Result personal;
    bool have_personal = false;
    if (fs::exists(personality / "data/zorva.ini")) {
        const fs::path copy = root / "personality";
        fs::copy(personality, copy, fs::copy_options::recursive);
        fs::remove(copy / "data/patterns.txt");
        fs::remove(copy / "data/templates.txt");
        {
            std::ofstream out(copy / "inputs.txt");
            for (const char* s : kPersonalityLines) out << s << "\n";
        }
        have_personal = run_set(copy, copy / "inputs.txt", personal);
        if (have_personal) {
            print_row("default personality", personal);
            disagreements += personal.disagreements;
        } else {
            std::printf("default personality: could not be started\n");
        }
    } else {
        std::printf("default personality: not found at %s\n", personality.c_str());
    }

    if (realistic > 0) {
        const fs::path dir = root / "realistic";
        const benchgen::RealisticSet set = benchgen::generate_realistic(dir, realistic, 500);
        {
            std::ofstream out(dir / "inputs.txt");
            for (const std::string& s : set.inputs) out << s << "\n";
        }
        Result r;
        double work_build_s = 0;
        if (run_set(dir, dir / "inputs.txt", r, &work_build_s)) {
            print_row("realistic " + std::to_string(realistic), r);
            disagreements += r.disagreements;
            std::printf("  realistic set: %d reduction chains up to %d deep; work files built in %.1f s\n",
                        set.chains, set.longest_chain, work_build_s);
        } else {
            std::printf("realistic set of %d categories failed\n", realistic);
        }
    }

    auto find = [&](int n) -> const Result* {
        for (auto& [count, r] : results)
            if (count == n) return &r;
        return nullptr;
    };
    std::printf("\n");
    if (const Result* large = find(100000)) {
        for (auto [clock, rates] : {std::pair{"wall", large->wall}, std::pair{"cpu", large->cpu}}) {
            const double ratio = rates.index_sps / rates.scan_sps;
            std::printf("100,000 categories (%s): %.0f sentences/s (target 20,000): %s; %.1fx the scan (target 15x): %s\n",
                        clock, rates.index_sps, verdict(rates.index_sps >= 20000), ratio, verdict(ratio >= 15));
        }
        std::printf("100,000 categories: RssAnon %.1f MB (target at most 64 MB): %s\n", large->anon_kb / 1024.0,
                    verdict(large->anon_kb <= 64 * 1024));
        std::printf("100,000 categories: first reply with the index built %.1f ms, %.1f ms processor (target 1000 ms): "
                    "%s\n", large->first_ms, large->first_cpu_ms, verdict(large->first_ms <= 1000));
        std::printf("100,000 categories: first reply with the stored index %.1f ms, %.1f ms processor (target 50 ms): "
                    "%s on the clock, %s in processor time\n",
                    large->reuse_first_ms, large->reuse_first_cpu_ms,
                    verdict(large->reused && large->reuse_first_ms <= 50),
                    verdict(large->reused && large->reuse_first_cpu_ms <= 50));
    }
    if (have_personal) {
        std::printf("default personality (wall): %.0f sentences/s (target 200,000): %s\n", personal.wall.index_sps,
                    verdict(personal.wall.index_sps >= 200000));
        std::printf("default personality (cpu): %.0f sentences/s (target 200,000): %s\n", personal.cpu.index_sps,
                    verdict(personal.cpu.index_sps >= 200000));
    }
    std::printf("sentences where index and scan picked different winners: %d (must be 0): %s\n", disagreements,
                verdict(disagreements == 0));
    fs::remove_all(root);
    return disagreements == 0 ? 0 : 1;
}
