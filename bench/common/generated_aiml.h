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

// ---------------------------------------------------------------- realistic shapes

// A set shaped like the large public AIML sets: a vocabulary of a few
// thousand words with common ones far more frequent; plain sentences,
// "WORDS *", "_ WORDS", "* WORDS", "WORDS * WORDS" and "WORDS _" patterns;
// that-parts; the bot's name; templates with <random>, <star/>, variables,
// and <srai> reductions, a quarter of the set in reduction chains 4 to 12
// deep. Returns the inputs to ask: filled-in patterns (chain tops among
// them), random word strings and lines of two sentences.
struct RealisticSet {
    std::vector<std::string> inputs;
    int chains = 0;
    int longest_chain = 0;
};

inline RealisticSet generate_realistic(const fs::path& dir, int count, int input_count) {
    fs::create_directories(dir / "aiml");
    fs::create_directories(dir / "data");
    std::mt19937 gen(20261215u);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
    auto chance = [&](int percent) { return static_cast<int>(gen() % 100) < percent; };

    static const char* const common[] = {
        "WHAT", "IS", "YOUR", "DO", "YOU", "LIKE", "I", "AM", "ARE", "THE", "A", "HOW", "WHERE", "WHO", "CAN",
        "TELL", "ME", "ABOUT", "MY", "NAME", "WHY", "NOT", "IT", "THAT", "THIS", "HAVE", "KNOW", "THINK", "WANT",
        "TO", "BE", "OF", "IN", "ON", "FOR", "WITH", "GOOD", "BAD", "PLAY", "GAME", "FAVORITE", "REALLY", "SO",
        "VERY", "WILL", "WOULD", "SHOULD", "MUCH", "MANY", "WHEN"};
    static const char* const syllables[] = {"BA", "RO", "KI", "TEN", "MUR", "LO", "SHA", "VEN", "DI", "GOR",
                                            "PA", "LIN", "TU", "ZE", "QUA", "FEL", "NOR", "XI", "HAM", "BRE"};
    std::vector<std::string> made;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        int n = 2 + static_cast<int>(pick(2));
        int v = i;
        for (int k = 0; k < n; ++k, v /= 20) w += syllables[(v + k * 7) % 20];
        made.push_back(w);
    }
    auto word = [&]() -> std::string {
        if (chance(55)) return common[pick(std::size(common))];
        return made[pick(made.size())];
    };
    auto words = [&](int lo, int hi) {
        int n = lo + static_cast<int>(pick(static_cast<std::size_t>(hi - lo + 1)));
        std::string s;
        for (int k = 0; k < n; ++k) s += (k ? " " : "") + word();
        return s;
    };
    auto fill = [&](const std::string& pattern) {
        std::string out;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern.compare(i, 7, "<name/>") == 0) {
                out += "VELWIN";
                i += 6;
            } else if (pattern[i] == '*' || pattern[i] == '_') {
                out += words(1, 3);
            } else {
                out += pattern[i];
            }
        }
        return out;
    };
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };

    struct Cat {
        std::string pattern, that, tmpl;
    };
    std::vector<Cat> cats;
    std::vector<std::string> tops;  // the deepest pattern of each chain
    RealisticSet set;
    cats.reserve(static_cast<std::size_t>(count));
    while (static_cast<int>(cats.size()) < count) {
        if (chance(4) && static_cast<int>(cats.size()) + 12 <= count) {
            // A chain: each link reduces to the one below, the last answers.
            const int depth = 4 + static_cast<int>(pick(9));
            const std::string stem = made[pick(made.size())] + " " + made[pick(made.size())];
            std::string below;
            for (int j = 0; j < depth; ++j) {
                const std::string pattern = below.empty() ? stem + " *" : word() + " " + below;
                std::string tmpl = below.empty() ? "That is <star/>, <getname/>."
                                                 : "<srai>" + below.substr(0, below.size() - 1) + "<star/></srai>";
                cats.push_back({pattern, "", tmpl});
                below = pattern;
            }
            tops.push_back(below);
            ++set.chains;
            set.longest_chain = std::max(set.longest_chain, depth);
            continue;
        }
        const int shape = static_cast<int>(pick(100));
        std::string pattern;
        if (shape < 22) pattern = words(1, 6);
        else if (shape < 50) pattern = words(1, 4) + " *";
        else if (shape < 62) pattern = "_ " + words(1, 3);
        else if (shape < 74) pattern = "* " + words(1, 3);
        else if (shape < 82) pattern = words(1, 2) + " * " + words(1, 2);
        else if (shape < 86) pattern = words(1, 3) + " _";
        else if (shape < 88 && chance(25)) pattern = words(0, 2) + (chance(50) ? " <name/>" : " <name/> *");
        else if (!cats.empty()) pattern = cats[pick(cats.size())].pattern;  // the same pattern again
        else pattern = words(1, 3);
        if (!pattern.empty() && pattern[0] == ' ') pattern.erase(0, 1);
        std::string that;
        if (chance(5)) that = chance(50) ? "DO YOU LIKE *" : words(1, 3) + " *";
        const bool wild = pattern.find_first_of("*_") != std::string::npos;
        std::string tmpl;
        const int kind = static_cast<int>(pick(100));
        if (kind < 35 && !cats.empty()) {
            // A reduction to something another category answers.
            const std::string& to = cats[pick(cats.size())].pattern;
            std::string target;
            bool starred = false;
            for (std::size_t i = 0; i < to.size(); ++i) {
                if ((to[i] == '*' || to[i] == '_') && !starred && wild) {
                    target += "<star/>";
                    starred = true;
                } else if (to[i] == '*' || to[i] == '_') {
                    target += word();
                } else {
                    target += to[i];
                }
            }
            tmpl = "<srai>" + target + "</srai>";
        } else if (kind < 50) {
            tmpl = "<random><li>" + lower(words(2, 6)) + ".</li><li>" + lower(words(2, 6)) + "?</li><li>" +
                   lower(words(2, 6)) + "!</li></random>";
        } else if (kind < 60) {
            tmpl = "<think><setvar name=\"topic\">" + lower(word()) + "</setvar></think>" + lower(words(3, 8)) + ".";
        } else {
            tmpl = lower(words(3, 10)) + (wild ? " <star/>" : "") + ", <getname/>.";
        }
        cats.push_back({pattern, that, tmpl});
    }

    std::ofstream list(dir / "aiml/list.txt");
    for (std::size_t file = 0, done = 0; done < cats.size(); ++file) {
        list << "aiml\\set" << file << ".aiml\n";
        std::ostringstream out;
        out << "<zorva>\n";
        for (int k = 0; k < 1000 && done < cats.size(); ++k, ++done) {
            const Cat& c = cats[done];
            out << "<category>\n<pattern>" << c.pattern << "</pattern>\n";
            if (!c.that.empty()) out << "<that>" << c.that << "</that>\n";
            out << "<template>" << c.tmpl << "</template>\n</category>\n";
        }
        out << "</zorva>\n";
        std::ofstream(dir / ("aiml/set" + std::to_string(file) + ".aiml")) << out.str();
    }
    std::ofstream(dir / "data/substitute.txt") << "# no rules: the input is only upper-cased\n";
    std::ofstream(dir / "data/zorva.ini") << "aimlfile=aiml\\list.txt\npatternfile=data\\patterns.txt\n"
                                             "templatefile=data\\templates.txt\nunsortedfile=data\\unsorted.txt\n"
                                             "substitutefile=data\\substitute.txt\n";

    for (int i = 0; i < input_count; ++i) {
        const int kind = static_cast<int>(pick(100));
        std::string line;
        if (kind < 40) line = fill(cats[pick(cats.size())].pattern);
        else if (kind < 60 && !tops.empty()) line = fill(tops[pick(tops.size())]);
        else if (kind < 90) line = words(2, 8);
        else line = fill(cats[pick(cats.size())].pattern) + ". " + words(2, 6) + "?";
        set.inputs.push_back(lower(line));
    }
    return set;
}

}  // namespace benchgen
