// Generated personalities for the engine benchmarks: patterns of one to six
// words whose first words cover every letter, a tenth with a leading "*",
// a tenth with "_", a tenth ending in "*", a tenth with a that-part, and
// inputs spread over all letters.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace benchgen {

namespace fs = std::filesystem;

inline const std::vector<std::string>& words() {
    static const std::vector<std::string> w = {
        "ABOUT", "ALWAYS", "BATTLE", "BIG",   "CATS",  "CHAT",   "DOGS",   "DO",    "EVER",  "EAT",
        "FROM",  "FUN",    "GAME",   "GOOD",  "HELLO", "HOW",    "I",      "IS",    "JUST",  "JOKE",
        "KNOW",  "KIND",   "LIKE",   "LATER", "ME",    "MUSIC",  "NAME",   "NEVER", "OLD",   "ON",
        "PLAY",  "PEOPLE", "QUIET",  "QUEST", "RACE",  "READ",   "SAY",    "STAR",  "TELL",  "THE",
        "UNDER", "UP",     "VERY",   "VOICE", "WHAT",  "WHERE",  "XENON",  "XRAY",  "YOU",   "YOUR",
        "ZERG",  "ZONE",   "12",     "2000"};
    return w;
}

// Writes `count` categories in files of 1,000, the AIML list, an input
// substitution file without rules (the input is upper-cased) and the init
// file data/zorva.ini. Returns the patterns in load order.
inline std::vector<std::string> generate(const fs::path& dir, int count) {
    fs::create_directories(dir / "aiml");
    fs::create_directories(dir / "data");
    const std::vector<std::string>& w = words();
    std::mt19937 gen(static_cast<unsigned>(count));
    std::vector<std::string> patterns;
    std::ofstream list(dir / "aiml/list.txt");
    for (int file = 0, done = 0; done < count; ++file) {
        list << "aiml\\set" << file << ".aiml\n";
        std::ostringstream out;
        out << "<zorva>\n";
        for (int k = 0; k < 1000 && done < count; ++k, ++done) {
            int n = 1 + static_cast<int>(gen() % 6);
            std::string pattern;
            int shape = static_cast<int>(gen() % 10);
            if (shape == 0) pattern = "* ";
            if (shape == 1) pattern = "_ ";
            for (int i = 0; i < n; ++i) pattern += (i ? " " : "") + w[gen() % w.size()];
            if (shape == 2) pattern += " *";
            out << "<category>\n<pattern>" << pattern << "</pattern>\n";
            if (gen() % 10 == 0) out << "<that>DO YOU LIKE " << w[gen() % w.size()] << "</that>\n";
            out << "<template>Answer " << done << " about <star/>, <getname/>. <set_it>" << pattern
                << "</set_it></template>\n</category>\n";
            patterns.push_back(pattern);
        }
        out << "</zorva>\n";
        std::ofstream(dir / ("aiml/set" + std::to_string(file) + ".aiml")) << out.str();
    }
    std::ofstream(dir / "data/substitute.txt") << "# no rules: the input is only upper-cased\n";
    std::ofstream(dir / "data/zorva.ini") << "aimlfile=aiml\\list.txt\npatternfile=data\\patterns.txt\n"
                                             "templatefile=data\\templates.txt\nunsortedfile=data\\unsorted.txt\n"
                                             "substitutefile=data\\substitute.txt\n";
    return patterns;
}

// `count` one-sentence inputs in lower case: every other one is a pattern of
// the set with its wildcard filled in, the rest are random words that mostly
// match nothing.
inline std::vector<std::string> inputs(const std::vector<std::string>& patterns, int count) {
    const std::vector<std::string>& w = words();
    std::mt19937 gen(7);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s;
        if (i % 2 == 0 && !patterns.empty()) {
            s = patterns[gen() % patterns.size()];
            for (char& c : s)
                if (c == '*' || c == '_') c = '#';
            std::string filled;
            for (char c : s) filled += c == '#' ? w[gen() % w.size()] : std::string(1, c);
            s = filled;
        } else {
            int n = 1 + static_cast<int>(gen() % 5);
            for (int k = 0; k < n; ++k) s += (k ? " " : "") + w[gen() % w.size()];
        }
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        out.push_back(s);
    }
    return out;
}

}  // namespace benchgen
