// Measures how long the engine takes over hostile input: chat lines of 1 MB
// and templates of 100,000 elements, nested or in a row, each answered by
// the whole reply operation (the default personality's substitution and
// person files, work files written directly, since the loader takes no
// template that long).
//
// Columns: milliseconds for the reply (best of three; the substitute- cases
// time the input substitution pass alone), the reply's size, the
// engine's error lines for the reply, bytes written to the gossip file, and
// the process's peak resident memory. Every case runs in a fresh process.
//
// Usage: bench_engine_hostile [CASE...]   (default: every case)
#include "engine_core.h"
#include "reply_bounds.h"
#include "../common/procstatus.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string nest(const std::string& open, const std::string& inner, const std::string& close, std::size_t n) {
    return repeat(open, n) + inner + repeat(close, n);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Case {
    const char* name;
    std::string pattern;  // upper case, one category
    std::string tmpl;
    std::function<std::string()> line;
    bool substitution_only = false;  // time the input substitution pass alone
};

constexpr std::size_t kMb = 1000000;
constexpr std::size_t kMany = 100000;

std::vector<Case> cases() {
    auto say = [](std::string s) { return [s] { return s; }; };
    std::vector<Case> v;
    // The input substitution pass alone, on lines longer than a reply takes.
    v.push_back({"substitute-200k-?", "*", "<star/>", [] { return std::string(200000, '?'); }, true});
    v.push_back({"substitute-1mb-?", "*", "<star/>", [] { return std::string(kMb, '?'); }, true});
    v.push_back({"substitute-1mb-words", "*", "<star/>", [] { return repeat("i dont know what you are ", kMb / 25); }, true});
    // Chat lines of 1 MB against an echoing category.
    v.push_back({"line-question-marks", "*", "<star/>", [] { return std::string(kMb, '?'); }});
    v.push_back({"line-sentences", "*", "<star/>", [] { return repeat("hello there. ", kMb / 13); }});
    v.push_back({"line-one-word", "*", "<star/>", [] { return std::string(kMb, 'x'); }});
    v.push_back({"line-words", "*", "<person><star/></person>", [] { return repeat("i dont know what you are ", kMb / 25); }});
    v.push_back({"line-punctuation", "*", "<star/>", [] { return repeat("a,b;c:d!e? ", kMb / 11); }});
    // Templates of 100,000 elements.
    v.push_back({"nest-think", "GO", nest("<think>", "x", "</think>", kMany), say("go")});
    v.push_back({"nest-srai", "GO", nest("<srai>", "x", "</srai>", kMany), say("go")});
    v.push_back({"nest-person", "GO", nest("<person>", "i am", "</person>", kMany), say("go")});
    v.push_back({"nest-gossip", "GO", nest("<gossip>", "x", "</gossip>", kMany), say("go")});
    v.push_back({"nest-system", "GO", nest("<system>", "true", "</system>", kMany), say("go")});
    v.push_back({"nest-setvar", "GO", nest("<setvar name=\"a\">", "x", "</setvar>", kMany), say("go")});
    v.push_back({"nest-random", "GO", nest("<random><li>", "x", "</li></random>", kMany), say("go")});
    v.push_back({"nest-mixed", "GO", nest("<think><srai><gossip>", "x", "</gossip></srai></think>", kMany / 3), say("go")});
    v.push_back({"row-getvar", "GO", repeat("<getvar name=\"name\"/>", kMany), say("go")});
    v.push_back({"row-star", "GO *", repeat("<star/>", kMany), say("go x")});
    v.push_back({"row-gossip", "GO", repeat("<gossip>x</gossip>", kMany), say("go")});
    // The issue's own inputs.
    v.push_back({"gossip-10000", "GO", nest("<gossip>", "x", "</gossip>", 10000), say("go")});
    v.push_back({"gossip-20000", "GO", nest("<gossip>", "x", "</gossip>", 20000), say("go")});
    v.push_back({"srai-doubling", "GO *", "<srai>go <star/> <star/></srai>", say("go a")});
    v.push_back({"srai-fan", "A *", "<srai><star/></srai><srai><star/></srai>", [] { return repeat("a ", 30) + "b"; }});
    return v;
}

void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

int run(const Case& c, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path source = TALVORO_PERSONALITY_DIR "/data";
    for (const char* f : {"substitute.txt", "person.txt", "person2.txt", "personf.txt"})
        fs::copy_file(source / f, dir / f, fs::copy_options::overwrite_existing);
    // The category under test, a greeting, and a catch-all in the other group.
    std::string patterns, templates;
    auto add = [&](const std::string& pattern, const std::string& tmpl) {
        patterns += pattern + "<tpos=" + std::to_string(templates.size()) + ">\n";
        templates += tmpl + "</template>\n";
    };
    const bool catch_all = c.pattern == "*";
    if (!catch_all) add(c.pattern, c.tmpl);
    add("HELLO", "hi");
    add("*", catch_all ? c.tmpl : "what?");
    write(dir / "patterns.txt", patterns);
    write(dir / "templates.txt", templates);
    const std::string d = dir.string() + "/";
    write(dir / "zorva.ini", "patternfile=" + d + "patterns.txt\ntemplatefile=" + d + "templates.txt\n" +
                                 "substitutefile=" + d + "substitute.txt\npersonfile=" + d + "person.txt\n" +
                                 "person2file=" + d + "person2.txt\npersonffile=" + d + "personf.txt\n" +
                                 "gossipfile=" + d + "gossip.txt\n");
    velwin::redirect_messages(d + "messages.txt");
    if (!velwin::engine_start(d + "zorva.ini")) {
        std::printf("%-22s engine did not start\n", c.name);
        return 1;
    }
    const std::string line = c.line();
    double best = 1e9;
    std::string reply;
    std::size_t reply_size = 0;
    std::uintmax_t gossip = 0;
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        if (c.substitution_only) {
            reply = line;
            velwin::substitute(velwin::core().substitute.get(), reply);
        } else {
            velwin::engine_respond(line, reply);
        }
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        reply_size = reply.size();
        if (i == 0 && fs::exists(dir / "gossip.txt")) gossip = fs::file_size(dir / "gossip.txt");
    }
    std::fflush(velwin::core().message_out.get());
    std::string messages = read_all(dir / "messages.txt");
    std::size_t first_line = messages.find('\n');
    std::string error = first_line == std::string::npos ? messages : messages.substr(0, first_line);
    if (error.size() > 60) error = error.substr(0, 57) + "...";
    std::printf("%-22s %9.1f %10zu %10ju %8ld  %s\n", c.name, best, reply_size, gossip,
                benchgen::status_kb("VmHWM"), error.empty() ? "-" : error.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted(argv + 1, argv + argc);
    char tmpl[] = "/tmp/bench-hostile-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    std::printf("%-22s %9s %10s %10s %8s  %s\n", "case", "ms", "reply B", "gossip B", "peak kB", "first error line");
    int status = 0;
    for (const Case& c : cases()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
        std::fflush(stdout);
        pid_t pid = ::fork();
        if (pid == 0) std::_Exit(run(c, root / c.name));
        int st = 0;
        ::waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) status = 1;
    }
    fs::remove_all(root);
    return status;
}
