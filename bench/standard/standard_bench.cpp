// The standard mode against the native dialect on the same inputs: a set
// generated with the shape of the 93,000-category public AIML set
// (bench/common/public_aiml.h) imported twice with velwin-import's library,
// once kept as standard AIML (aimlmode=standard), once converted into the
// native dialect (--native; patterns with several wildcards cannot be
// expressed there and are skipped, as the report says), then both answered
// with the same sentences.
//
// Columns per mode: categories the engine holds after the import; start-up
// to the first reply (median of three fresh processes; the first start, where
// the native dialect builds its work files and index and the standard mode
// its stored graph, apart); sentences per second of the whole reply
// operation (median of the rounds, on the clock and in processor time); peak
// resident memory (VmHWM) and RssAnon of the answering process; the input
// lines that got an answer (a line break alone is none).
//
// Usage: bench_standard [--categories N] [--inputs N] [--seconds S] [--prepare DIR]
//   defaults: 93000 categories, 5000 input lines, 3 s of rounds per mode.
//   --replies DIR INPUTS prints the reply to each input line (the random
//   generator seeded alike every run), to compare two builds' answers.
//   --prepare DIR only writes the set, both personalities (DIR/standard,
//   DIR/native) and DIR/inputs.txt, for timing from outside:
//     farm-bench -- bench_standard --start DIR/standard --vs 'bench_standard --start DIR/native'
//     farm-bench -- bench_standard --answer DIR/standard DIR/inputs.txt 3
// Every measurement runs in a fresh process, so its memory is its own. On a
// shared machine the clock counts the waits for a turn: processor time is
// the figure that says what the engine costs.
#include "engine_core.h"
#include "importer.h"

#include "../common/procstatus.h"
#include "../common/public_aiml.h"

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

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sentences in one input line, cut at . ? !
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

// Whether a reply says anything: a line break alone (the native dialect
// ends every reply with one) is no answer.
bool says_something(const std::string& reply) {
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (reply.compare(i, 4, "<br>") == 0) {
            i += 3;
            continue;
        }
        if (reply[i] != ' ' && reply[i] != '\n' && reply[i] != '.') return true;
    }
    return false;
}

// Child: start-up time of the engine on DIR up to its first reply (the
// native dialect reads its work files and pattern index only then).
int child_start(const fs::path& dir) {
    fs::current_path(dir);
    const auto t = Clock::now();
    const double c = cpu_seconds();
    if (!velwin::engine_start("data/zorva.ini")) return 1;
    std::string reply;
    velwin::engine_respond("hello", reply);
    std::printf("RESULT %.3f %.3f\n", seconds_since(t) * 1e3, (cpu_seconds() - c) * 1e3);
    return 0;
}

// Child: sentences per second on DIR answering INPUTS for `seconds`.
int child_answer(const fs::path& dir, const fs::path& inputs_file, double seconds) {
    const std::vector<std::string> inputs = read_lines(inputs_file);
    fs::current_path(dir);
    if (!velwin::engine_start("data/zorva.ini")) return 1;
    double sentences = 0;
    for (const std::string& in : inputs) sentences += sentences_in(in);
    std::string reply;
    std::size_t answered = 0;
    for (const std::string& in : inputs) { // warm-up, and how many get an answer
        velwin::engine_respond(in, reply);
        answered += says_something(reply);
    }
    std::vector<double> wall, cpu;
    const auto began = Clock::now();
    for (int round = 0; round < 3 || (seconds_since(began) < seconds && round < 1000); ++round) {
        const auto t = Clock::now();
        const double c = cpu_seconds();
        for (const std::string& in : inputs) velwin::engine_respond(in, reply);
        wall.push_back(sentences / seconds_since(t));
        cpu.push_back(sentences / (cpu_seconds() - c));
    }
    std::printf("RESULT %.1f %.1f %ld %ld %zu %zu\n", median(wall), median(cpu), benchgen::status_kb("VmHWM"),
                benchgen::rss_anon_kb(), answered, inputs.size());
    return 0;
}

// Child: every reply to INPUTS on DIR, one line each (line breaks as \n),
// with the random generator seeded alike, so that two builds can be
// compared line by line and the lines left unanswered counted.
int child_replies(const fs::path& dir, const fs::path& inputs_file) {
    const std::vector<std::string> inputs = read_lines(inputs_file);
    fs::current_path(dir);
    if (!velwin::engine_start("data/zorva.ini")) return 1;
    velwin::core().random.seed = 1;
    std::string reply;
    for (const std::string& in : inputs) {
        velwin::engine_respond(in, reply);
        std::string line;
        for (char c : reply) line += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

// Runs this program again with `args`; returns its RESULT line's figures.
std::string run_child(const std::vector<std::string>& args, bool& ok) {
    int fds[2];
    ok = false;
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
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
    const std::size_t at = out.find("RESULT ");
    if (at == std::string::npos) {
        ok = false;
        return {};
    }
    return out.substr(at + 7, out.find('\n', at) - at - 7);
}

struct ModeResult {
    bool ok = false;
    std::size_t categories = 0, skipped = 0;
    double import_s = 0, first_start_ms = 0, start_ms = 0, start_cpu_ms = 0;
    double sps = 0, sps_cpu = 0;
    long hwm_kb = 0, anon_kb = 0;
    std::size_t answered = 0, asked = 0;
};

ModeResult run_mode(const fs::path& set, const fs::path& dir, const fs::path& inputs, velwin::import::AimlMode mode,
                    double seconds) {
    ModeResult r;
    velwin::import::ImportOptions o;
    o.inputs = {set};
    o.into = dir;
    o.mode = mode;
    velwin::import::ImportStats stats;
    const auto t = Clock::now();
    if (velwin::import::runImport(o, stats) != 0) return r;
    r.import_s = seconds_since(t);
    r.categories = stats.categoriesWritten;
    r.skipped = stats.skipped.size();
    bool ok = false;
    // The first start (where each builds what it stores: work files and index, or the graph), then three more.
    std::string line = run_child({"--start", dir.string()}, ok);
    if (!ok || std::sscanf(line.c_str(), "%lf", &r.first_start_ms) != 1) return r;
    std::vector<double> starts, cpus;
    for (int i = 0; i < 3; ++i) {
        double ms = 0, cpu = 0;
        line = run_child({"--start", dir.string()}, ok);
        if (!ok || std::sscanf(line.c_str(), "%lf %lf", &ms, &cpu) != 2) return r;
        starts.push_back(ms);
        cpus.push_back(cpu);
    }
    r.start_ms = median(starts);
    r.start_cpu_ms = median(cpus);
    line = run_child({"--answer", dir.string(), inputs.string(), std::to_string(seconds)}, ok);
    if (!ok || std::sscanf(line.c_str(), "%lf %lf %ld %ld %zu %zu", &r.sps, &r.sps_cpu, &r.hwm_kb, &r.anon_kb,
                           &r.answered, &r.asked) != 6)
        return r;
    r.ok = true;
    return r;
}

void print_row(const char* name, const ModeResult& r) {
    if (!r.ok) {
        std::printf("%-9s %10zu %8zu   (no figures: the engine did not start or answer in this mode)\n", name,
                    r.categories, r.skipped);
        return;
    }
    std::printf("%-9s %10zu %8zu %9.2f %10.1f %10.1f %10.1f %12.0f %12.0f %10ld %10ld %6zu/%zu\n", name,
                r.categories, r.skipped, r.import_s, r.first_start_ms, r.start_ms, r.start_cpu_ms, r.sps, r.sps_cpu,
                r.hwm_kb, r.anon_kb, r.answered, r.asked);
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--start") == 0) return child_start(argv[2]);
    if (argc >= 5 && std::strcmp(argv[1], "--answer") == 0) return child_answer(argv[2], argv[3], std::atof(argv[4]));
    if (argc >= 4 && std::strcmp(argv[1], "--replies") == 0) return child_replies(argv[2], argv[3]);

    int categories = 93000, inputCount = 5000;
    double seconds = 3;
    fs::path prepare;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--categories") == 0) categories = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--prepare") == 0) prepare = argv[i + 1];
        else if (std::strcmp(argv[i], "--inputs") == 0) inputCount = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: bench_standard [--categories N] [--inputs N] [--seconds S] [--prepare DIR]\n");
            return 2;
        }
    }
    const fs::path root =
        prepare.empty() ? fs::temp_directory_path() / ("velwin-standard-bench-" + std::to_string(::getpid())) : prepare;
    // With the catch-all "*" category that every public set has.
    const benchgen::PublicSet set = benchgen::generate_public(root / "set", categories, 48, inputCount, 32, true);
    {
        std::ofstream out(root / "inputs.txt");
        for (const std::string& s : set.inputs) out << s << "\n";
    }
    std::printf("Generated public-shaped set: %d categories in %zu files, %d with several wildcards, %d topic blocks, "
                "%d thats, %d reductions, %d non-ASCII patterns; %zu input lines\n\n",
                set.categories, set.files.size(), set.multiWildcard, set.topics, set.thats, set.srai, set.nonAscii,
                set.inputs.size());
    if (!prepare.empty()) {
        for (auto mode : {velwin::import::AimlMode::Standard, velwin::import::AimlMode::Native}) {
            velwin::import::ImportOptions o;
            o.inputs = {root / "set"};
            o.into = root / (mode == velwin::import::AimlMode::Standard ? "standard" : "native");
            o.mode = mode;
            velwin::import::ImportStats stats;
            if (velwin::import::runImport(o, stats) != 0) return 1;
            std::printf("%s: %zu categories, %zu skipped\n", o.into->string().c_str(), stats.categoriesWritten,
                        stats.skipped.size());
        }
        return 0;
    }
    std::printf("%-9s %10s %8s %9s %10s %10s %10s %12s %12s %10s %10s %s\n", "mode", "categories", "skipped",
                "import s", "1st start", "start ms", "start cpu", "sentences/s", "sent/s cpu", "VmHWM KB",
                "RssAnon KB", "answered");
    std::fflush(stdout);
    const ModeResult standard =
        run_mode(root / "set", root / "standard", root / "inputs.txt", velwin::import::AimlMode::Standard, seconds);
    print_row("standard", standard);
    std::fflush(stdout);
    const ModeResult native =
        run_mode(root / "set", root / "native", root / "inputs.txt", velwin::import::AimlMode::Native, seconds);
    print_row("native", native);
    std::printf("\nstart ms: median of three fresh starts (clock); 1st start: the first one, where each builds what it "
                "stores (the native dialect its work files and index, the standard mode its graph).\nsentences/s: median of the rounds over every input line. Memory: the "
                "answering process after its rounds.\n");
    if (standard.ok && native.ok) {
        std::printf("Goals, standard mode on %d categories, side by side in this run: at least the native dialect's "
                    "sentences/s in processor time: %.0f against %.0f (%s); every line answered: %zu of %zu (%s); "
                    "start to the first reply under 200 ms of processor time with its stored graph: %.0f ms (%s); "
                    "peak memory under 32 MiB: %.1f MiB (%s).\n",
                    categories, standard.sps_cpu, native.sps_cpu, verdict(standard.sps_cpu >= native.sps_cpu),
                    standard.answered, standard.asked, verdict(standard.answered == standard.asked),
                    standard.start_cpu_ms, verdict(standard.start_cpu_ms < 200), standard.hwm_kb / 1024.0,
                    verdict(standard.hwm_kb < 32 * 1024));
    } else if (!standard.ok) {
        std::printf("The standard mode gave no figures: this engine build does not answer aimlmode=standard.\n");
    }
    fs::remove_all(root);
    return standard.ok ? 0 : 1;
}
