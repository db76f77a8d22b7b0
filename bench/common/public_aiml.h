// A generated set with the shape of the large public AIML 1.0.1 sets (about
// 93,000 categories in some fifty files), written as standard AIML: a
// vocabulary with common words far more frequent, plain sentences and one-
// wildcard patterns, about 3% of patterns with two or three wildcards, topic
// blocks, that-parts (some with wildcards), <srai> reductions to other
// categories, <random>, <condition> in its three forms, <person>,
// <person2>, <gender>, <star index>, <thatstar>, <topicstar>, <set>/<get>,
// <bot>, <think>, case elements, <date>, <size>, <version>, <id>, and
// patterns and templates in Latin-1 letters, Cyrillic, Greek and CJK. One
// file is written in ISO-8859-1 as declared. Generated, never downloaded.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace benchgen {

// Whether the words of `input` match `pattern` (words, '*' and '_' for one
// word or more), as the engines' matchers would take them.
inline bool matches_itself(const std::string& pattern, const std::string& input) {
    auto split = [](const std::string& s) {
        std::vector<std::string> out;
        std::istringstream in(s);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    const std::vector<std::string> p = split(pattern), w = split(input);
    // reach[j]: the pattern so far takes the first j words.
    std::vector<char> reach(w.size() + 1, 0), next(w.size() + 1, 0);
    reach[0] = 1;
    for (const std::string& pw : p) {
        std::fill(next.begin(), next.end(), 0);
        const bool wild = pw == "*" || pw == "_";
        for (std::size_t j = 0; j <= w.size(); ++j) {
            if (!reach[j]) continue;
            if (wild) {
                for (std::size_t k = j + 1; k <= w.size(); ++k) next[k] = 1;
            } else if (j < w.size() && w[j] == pw) {
                next[j + 1] = 1;
            }
        }
        reach.swap(next);
    }
    return reach[w.size()] != 0;
}

struct PublicSet {
    std::vector<std::filesystem::path> files; // in load order
    std::vector<std::string> inputs;          // lower-case sentences to ask
    int categories = 0;
    int multiWildcard = 0; // patterns with more than one wildcard
    int topics = 0, thats = 0, srai = 0, nonAscii = 0;
};

// The categories are spread over `files` files in `dir`; `multiShare` of
// them (per thousand) hold several wildcards. With `catchAll` the first
// file also holds the category "*" that public sets answer everything else
// with (one category more; the rest of the set is the same).
inline PublicSet generate_public(const std::filesystem::path& dir, int count = 93000, int files = 48,
                                 int input_count = 20000, int multiPerMille = 32, bool catchAll = false) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    std::mt19937 gen(930001u);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(gen() % n); };
    auto chance = [&](int percent) { return static_cast<int>(gen() % 100) < percent; };
    static const char* const common[] = {
        "WHAT", "IS", "YOUR", "DO", "YOU", "LIKE", "I", "AM", "ARE", "THE", "A", "HOW", "WHERE", "WHO", "CAN",
        "TELL", "ME", "ABOUT", "MY", "NAME", "WHY", "NOT", "IT", "THAT", "THIS", "HAVE", "KNOW", "THINK", "WANT",
        "TO", "BE", "OF", "IN", "ON", "FOR", "WITH", "GOOD", "BAD", "PLAY", "GAME", "FAVORITE", "REALLY", "SO"};
    static const char* const syllables[] = {"BA", "RO", "KI", "TEN", "MUR", "LO", "SHA", "VEN", "DI", "GOR",
                                            "PA", "LIN", "TU", "ZE", "QUA", "FEL", "NOR", "XI", "HAM", "BRE"};
    // Words in other scripts, upper case as patterns hold them (UTF-8).
    static const char* const foreign[] = {"CAFÉ", "ÜBER", "MÄDCHEN", "GRÜSSE", "ПРИВЕТ", "МОСКВА", "ΓΕΙΆ",
                                          "ΑΘΉΝΑ", "你好", "东京", "ÉTÉ", "NIÑO"};
    static const char* const latin1Words[] = {"CAF\xC9", "\xDC" "BER", "M\xC4" "DCHEN", "\xC9T\xC9", "NI\xD1O"};
    std::vector<std::string> made;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        int v = i;
        for (int k = 0, n = 2 + i % 2; k < n; ++k, v /= 20) w += syllables[(v + k * 7) % 20];
        made.push_back(w);
    }
    auto word = [&]() -> std::string { return chance(50) ? common[pick(std::size(common))] : made[pick(made.size())]; };
    auto words = [&](int lo, int hi) {
        int n = lo + static_cast<int>(pick(static_cast<std::size_t>(hi - lo + 1)));
        std::string s;
        for (int k = 0; k < n; ++k) s += (k ? " " : "") + word();
        return s;
    };
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };

    PublicSet set;
    std::vector<std::string> patterns; // for reductions and inputs, UTF-8
    const int perFile = (count + files - 1) / files;
    int made_count = 0;
    for (int f = 0; f < files && made_count < count; ++f) {
        const bool latin1 = f == files - 1; // the last file in ISO-8859-1
        std::ostringstream out;
        out << "<?xml version=\"1.0\" encoding=\"" << (latin1 ? "ISO-8859-1" : "UTF-8") << "\"?>\n"
            << "<aiml version=\"1.0.1\">\n<!-- generated file " << f << " -->\n";
        if (catchAll && f == 0) {
            out << "<category>\n<pattern>*</pattern>\n<template><random><li>Tell me more.</li><li>I see. Go on."
                   "</li><li>What do you mean?</li></random></template>\n</category>\n";
            ++set.categories;
        }
        std::string topic; // the open topic block, if any
        int topicLeft = 0;
        for (int k = 0; k < perFile && made_count < count; ++k, ++made_count) {
            const int i = made_count;
            if (topicLeft == 0 && !topic.empty()) {
                out << "</topic>\n";
                topic.clear();
            }
            if (topic.empty() && chance(2)) {
                topic = chance(50) ? words(1, 2) : words(1, 1) + " *";
                topicLeft = 3 + static_cast<int>(pick(8));
                out << "<topic name=\"" << topic << "\">\n";
                ++set.topics;
            }
            if (!topic.empty()) --topicLeft;

            // Exactly multiPerMille per thousand, spread evenly.
            const bool multi = (static_cast<long>(i) * multiPerMille / 1000) !=
                               (static_cast<long>(i + 1) * multiPerMille / 1000);
            std::string pattern;
            int stars = 0;
            bool foreignWord = false;
            if (multi) {
                switch (pick(4)) {
                case 0: pattern = "* " + words(1, 2) + " *"; break;
                case 1: pattern = words(1, 2) + " * " + words(1, 2) + " *"; break;
                case 2: pattern = "_ " + words(1, 1) + " * " + words(1, 1) + " *"; break;
                default: pattern = words(1, 2) + " _ " + words(1, 1) + " *";
                }
                ++set.multiWildcard;
            } else if (chance(1)) {
                pattern = (latin1 ? std::string(latin1Words[pick(std::size(latin1Words))])
                                  : std::string(foreign[pick(std::size(foreign))])) +
                          (chance(50) ? " *" : "");
                foreignWord = true;
                ++set.nonAscii;
            } else {
                const int shape = static_cast<int>(pick(100));
                if (shape < 30) pattern = words(1, 6);
                else if (shape < 60) pattern = words(1, 4) + " *";
                else if (shape < 72) pattern = "_ " + words(1, 3);
                else if (shape < 84) pattern = "* " + words(1, 3);
                else if (shape < 92) pattern = words(1, 3) + " _";
                else pattern = words(1, 5) + " " + std::to_string(i);
            }
            for (char c : pattern) stars += c == '*' || c == '_';
            std::string that;
            if (chance(6)) {
                that = chance(40) ? "DO YOU LIKE *" : words(1, 3) + (chance(50) ? " *" : "");
                ++set.thats;
            }
            std::string t;
            const int kind = static_cast<int>(pick(100));
            if (stars >= 2) {
                t = "<star/> and <star index=\"2\"/>" + std::string(stars >= 3 ? " then <star index=\"3\"/>" : "") +
                    ", " + lower(words(2, 5)) + ".";
            } else if (kind < 30 && !patterns.empty()) {
                std::string to = patterns[pick(patterns.size())];
                if (latin1)  // the file's bytes stay single-byte
                    for (char& c : to)
                        if (static_cast<unsigned char>(c) >= 0x80) c = 'X';
                std::string target;
                bool starred = false;
                for (char c : to) {
                    if ((c == '*' || c == '_') && !starred && stars) {
                        target += "<star/>";
                        starred = true;
                    } else if (c == '*' || c == '_') {
                        target += lower(word());
                    } else {
                        target += c;
                    }
                }
                // <sr/> only where there is a star to reduce, as real sets write it.
                t = chance(20) && stars ? "<sr/>" : "<srai>" + target + "</srai>";
                // Nor does a real set reduce a category to an input it
                // matches itself (FOR _ to FOR THE GAME): that says it.
                if (matches_itself(pattern, target)) t = lower(target) + ".";
                ++set.srai;
            } else if (kind < 45) {
                t = "<random><li>" + lower(words(2, 6)) + ".</li><li>" + lower(words(2, 6)) + "?</li><li>" +
                    lower(words(2, 6)) + "!</li></random>";
            } else if (kind < 50) {
                switch (pick(3)) {
                case 0:
                    t = "Noted.<condition name=\"mood\" value=\"happy\"> " + lower(words(2, 4)) + ".</condition>";
                    break;
                case 1:
                    t = "<condition name=\"mood\"><li value=\"happy\">Glad.</li><li value=\"sad\">Sorry.</li>"
                        "<li>" + lower(words(2, 4)) + ".</li></condition>";
                    break;
                default:
                    t = std::string("<condition><li name=\"name\" value=\"") + (latin1 ? "J\xFCrgen" : "Jürgen") +
                        "\">Hallo!</li><li>" + lower(words(2, 4)) + ".</li></condition>";
                }
            } else if (kind < 55) {
                static const char* const swaps[] = {"person", "person2", "gender"};
                const char* swap = swaps[pick(3)];
                t = stars ? "Why do you say <" + std::string(swap) + "/>?"
                          : "<" + std::string(swap) + ">I told you about my friend and his dog</" + swap + ">.";
            } else if (kind < 63) {
                t = "<think><set name=\"" + std::string(chance(50) ? "topic" : "it") + "\">" +
                    (stars ? "<star/>" : lower(word())) + "</set></think>" + lower(words(3, 8)) + ".";
            } else if (kind < 73) {
                t = lower(words(2, 6)) + ", <get name=\"name\"/>. I am <bot name=\"" +
                    (chance(50) ? "name" : "master") + "\"/>.";
            } else if (kind < 76) {
                t = "<uppercase>" + lower(words(1, 3)) + "</uppercase> <formal>" + lower(words(1, 2)) +
                    "</formal> <sentence>" + lower(words(2, 4)) + "</sentence>";
            } else if (kind < 78) {
                t = "It is <date/>; I know <size/> categories, <version/>, you are <id/>.";
            } else {
                t = lower(words(3, 10)) + (stars ? " <star/>" : "") + ".";
            }
            if (!that.empty() && that.find('*') != std::string::npos && chance(50)) t += " <thatstar/>";
            if (!topic.empty() && topic.find('*') != std::string::npos && chance(50)) t += " <topicstar/>";
            if (foreignWord && !latin1) t += " Привет, Γειά, 你好, café.";
            if (foreignWord && latin1) t += " Gr\xFC\xDF" "e, caf\xE9.";

            out << "<category>\n<pattern>" << pattern << "</pattern>\n";
            if (!that.empty()) out << "<that>" << that << "</that>\n";
            out << "<template>" << t << "</template>\n</category>\n";
            if (!latin1) patterns.push_back(pattern);
            ++set.categories;
        }
        if (!topic.empty()) out << "</topic>\n";
        out << "</aiml>\n";
        const fs::path file = dir / ("public" + std::to_string(f) + ".aiml");
        std::ofstream(file, std::ios::binary) << out.str();
        set.files.push_back(file);
    }

    // Filled-in patterns (wildcards by words), random word strings, two-sentence lines.
    auto fill = [&](const std::string& pattern) {
        std::string s;
        for (char c : pattern) s += (c == '*' || c == '_') ? words(1, 3) : std::string(1, c);
        return s;
    };
    for (int i = 0; i < input_count; ++i) {
        const int kind = static_cast<int>(pick(100));
        std::string line;
        if (kind < 55) line = fill(patterns[pick(patterns.size())]);
        else if (kind < 90) line = words(2, 8);
        else line = fill(patterns[pick(patterns.size())]) + ". " + words(2, 6) + "?";
        set.inputs.push_back(lower(line));
    }
    return set;
}

} // namespace benchgen
