// Imports a generated AIML 1.0 set of 100,000 categories: one file in
// memory (kept as standard AIML, and converted into the native dialect)
// and the same set as 20 files on disk into a new personality folder in
// each mode (reading, checking or converting, writing, list and init).
// Prints categories per second and the process's peak resident memory (a
// high-water mark over the whole run, so the lighter benchmark goes first).
// Last, the time to read and refuse one template of 100,000 nested elements.
#include "importer.h"
#include "standardaiml.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace velwin::import;

namespace {

constexpr int kCategories = 100000;
constexpr int kFiles = 20;

const char* const kWords[] = {"HELLO", "WHAT",  "IS",   "YOUR", "NAME", "DO",    "YOU",
                              "LIKE",  "CATS",  "TELL", "ME",   "ABOUT", "THE",  "WEATHER",
                              "WHERE", "ARE",   "FROM", "HOW",  "OLD",   "MUSIC", "BOOKS"};

// A set that uses most of what shared sets use: wildcards, thats, topics,
// get/set/bot, srai, random (some nested), think, condition, formatting,
// entities and a few non-ASCII characters.
std::string generateSet(int first, int count) {
    std::mt19937 rng(static_cast<unsigned>(first) + 7);
    auto word = [&] { return kWords[rng() % (sizeof kWords / sizeof *kWords)]; };
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<aiml version=\"1.0.1\">\n";
    for (int i = first; i < first + count; ++i) {
        bool topic = i % 50 == 0;
        if (topic) s += "<topic name=\"SUBJECT " + std::to_string(i) + "\">\n";
        s += "<category>\n  <pattern>" + std::string(word()) + " " + word() + " " +
             std::to_string(i) + (i % 3 == 0 ? " *" : "") + "</pattern>\n";
        if (i % 10 == 0) s += "  <that>" + std::string(word()) + " " + word() + "</that>\n";
        s += "  <template>\n";
        switch (i % 6) {
        case 0:
            s += "    I am <bot name=\"name\"/> and you said <star/>. <think><set name=\"it\">"
                 "<star/></set></think>";
            break;
        case 1:
            s += "    <random><li>Yes, <get name=\"name\"/>.</li><li>No &amp; never.</li>"
                 "<li>Maybe <random><li>today</li><li>tomorrow</li></random>.</li></random>";
            break;
        case 2: s += "    <srai>" + std::string(word()) + " " + word() + "</srai>"; break;
        case 3:
            s += "    <condition name=\"mood\"><li value=\"happy\">Great!</li>"
                 "<li>Caf\xc3\xa9 \xe2\x80\x94 <uppercase>ok</uppercase>.</li></condition>";
            break;
        case 4:
            s += "    Your name is <set name=\"name\"><person><star/></person></set>, "
                 "I think. <date/>";
            break;
        default:
            s += "    A plain answer number " + std::to_string(i) +
                 " that runs over\n    two lines with   extra   spaces.";
        }
        s += "\n  </template>\n</category>\n";
        if (topic) s += "</topic>\n";
    }
    s += "</aiml>\n";
    return s;
}

long peakRssKb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void report(benchmark::State& state, std::size_t categories) {
    state.counters["categories_per_s"] = benchmark::Counter(
        static_cast<double>(categories) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(peakRssKb()) / 1024.0;
}

// A new personality: standard AIML kept as written (0), or the native dialect (1).
void BM_ImportIntoPersonality(benchmark::State& state) {
    char tmpl[] = "/tmp/import-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::path dir = tmpl;
    fs::create_directories(dir / "in");
    for (int f = 0; f < kFiles; ++f)
        std::ofstream(dir / "in" / ("set" + std::to_string(f) + ".aiml"), std::ios::binary)
            << generateSet(f * (kCategories / kFiles), kCategories / kFiles);
    std::size_t written = 0;
    for (auto _ : state) {
        fs::remove_all(dir / "p");
        ImportOptions o;
        o.inputs = {dir / "in"};
        o.into = dir / "p";
        o.mode = state.range(0) == 0 ? AimlMode::Standard : AimlMode::Native;
        ImportStats stats;
        runImport(o, stats);
        written = stats.categoriesWritten;
    }
    fs::remove_all(dir);
    if (written != static_cast<std::size_t>(kCategories)) state.SkipWithError("categories lost");
    report(state, written);
}
BENCHMARK(BM_ImportIntoPersonality)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();



// One file in memory: kept as standard AIML (0), or converted into the native dialect (1).
void BM_OneFile(benchmark::State& state) {
    const std::string set = generateSet(0, kCategories);
    std::size_t written = 0;
    for (auto _ : state) {
        ImportStats stats;
        FileOutcome outcome;
        std::string out = state.range(0) == 0
                              ? keepStandardAiml(set, "bench.aiml", stats, outcome)
                              : convertAimlFile(set, "bench.aiml", ConditionMode::First, stats, outcome);
        benchmark::DoNotOptimize(out.data());
        written = outcome.written;
    }
    if (written != static_cast<std::size_t>(kCategories)) state.SkipWithError("categories lost");
    report(state, written);
}
BENCHMARK(BM_OneFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One template of 100,000 nested elements of a kind, read and refused.
void BM_RefuseDeepTemplate(benchmark::State& state, std::string open, std::string close) {
    constexpr int kDepth = 100000;
    std::string set = "<aiml><category><pattern>DEEP</pattern><template>";
    for (int i = 0; i < kDepth; ++i) set += open;
    set += "x";
    for (int i = 0; i < kDepth; ++i) set += close;
    set += "</template></category></aiml>";
    std::size_t skipped = 0;
    for (auto _ : state) {
        ImportStats stats;
        FileOutcome outcome;
        std::string out = convertAimlFile(set, "deep.aiml", ConditionMode::First, stats, outcome);
        benchmark::DoNotOptimize(out.data());
        skipped = outcome.skipped;
    }
    if (skipped != 1) state.SkipWithError("the deep category was not refused");
}
BENCHMARK_CAPTURE(BM_RefuseDeepTemplate, think, "<think>", "</think>")
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_RefuseDeepTemplate, random, "<random><li>", "</li></random>")
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
