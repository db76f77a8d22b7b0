#include "initfile.h"

#include <sstream>

namespace velwin::import {
namespace {

constexpr const char* kSettings[] = {"aimlfile",    "logfile",       "datafile",
                                     "personfile",  "person2file",   "personffile",
                                     "substitutefile", "patternfile", "templatefile",
                                     "unsortedfile", "gossipfile",   "errorfile",
                                     "logging",     "log_error"};
// Newer settings are matched as whole keys, as the engine does.
constexpr const char* kWholeKeys[] = {"aimlmode", "genderfile", "sessions"};

} // namespace

std::map<std::string, std::string> parseInitFile(std::string_view text) {
    std::map<std::string, std::string> settings;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::string packed;
        for (char c : line)
            if (c != ' ' && c != '\r' && c != '\n') packed += c;
        auto eq = packed.find('=');
        if (eq == std::string::npos) continue;
        std::string value = packed.substr(eq + 1, 255);
        for (const char* name : kSettings)
            if (packed.find(name) != std::string::npos) settings[name] = value;
        for (const char* name : kWholeKeys)
            if (packed.compare(0, eq, name) == 0) settings[name] = value;
    }
    return settings;
}

std::string defaultInitFile() {
    return "# Personality written by velwin-import. Paths are relative to this folder.\n"
           "aimlfile=data/aiml.txt\n"
           "substitutefile=data/substitute.txt\n"
           "personfile=data/person.txt\n"
           "person2file=data/person2.txt\n"
           "datafile=data/default.txt\n"
           "patternfile=data/patterns.txt\n"
           "templatefile=data/templates.txt\n"
           "unsortedfile=data/unsorted.txt\n"
           "gossipfile=log/gossip.txt\n"
           "logfile=log/conversation.log\n"
           "errorfile=log/error.log\n"
           "# Each chatter keeps their own variables (a name given stays theirs);\n"
           "# the bot* variables are shared.\n"
           "sessions=yes\n"
           "logging=no\n"
           "log_error=yes\n";
}

std::string standardInitFile() {
    return "# Personality written by velwin-import: standard AIML, answered as written.\n"
           "# Paths are relative to this folder.\n"
           "aimlmode=standard\n"
           "aimlfile=data/aiml.txt\n"
           "substitutefile=data/substitute.txt\n"
           "personfile=data/person.txt\n"
           "person2file=data/person2.txt\n"
           "genderfile=data/gender.txt\n"
           "datafile=data/default.txt\n"
           "gossipfile=log/gossip.txt\n"
           "logfile=log/conversation.log\n"
           "errorfile=log/error.log\n"
           "# Each chatter keeps their own predicates (a name given stays theirs);\n"
           "# the bot's properties are shared.\n"
           "sessions=yes\n"
           "logging=no\n"
           "log_error=yes\n";
}

bool isStandardMode(const std::map<std::string, std::string>& settings) {
    auto it = settings.find("aimlmode");
    return it != settings.end() && it->second == "standard";
}

std::string defaultSubstituteFile() {
    return "# Input substitutions, one rule a line: 'SEARCH' 'REPLACEMENT'\n"
           "# An apostrophe in the user's text arrives as a backquote.\n"
           "' I`M ' ' I AM '\n"
           "' YOU`RE ' ' YOU ARE '\n"
           "' DON`T ' ' DO NOT '\n"
           "' CAN`T ' ' CAN NOT '\n"
           "' IT`S ' ' IT IS '\n"
           "' WHAT`S ' ' WHAT IS '\n";
}

std::string defaultPersonFile(bool second) {
    // Replacements are lower case so that a later rule never swaps a word
    // back; two-word rules come first.
    return std::string("# <person") + (second ? "2" : "") +
           ">: first and second person swapped, one rule a line: 'SEARCH' 'REPLACEMENT'\n"
           "' I AM ' ' you are '\n"
           "' I WAS ' ' you were '\n"
           "' AM I ' ' are you '\n"
           "' WAS I ' ' were you '\n"
           "' YOU ARE ' ' i am '\n"
           "' YOU WERE ' ' i was '\n"
           "' ARE YOU ' ' am i '\n"
           "' WERE YOU ' ' was i '\n"
           "' I ' ' you '\n"
           "' ME ' ' you '\n"
           "' MY ' ' your '\n"
           "' MINE ' ' yours '\n"
           "' MYSELF ' ' yourself '\n" +
           (second ? "' YOU ' ' i '\n" : "' YOU ' ' me '\n") +
           "' YOUR ' ' my '\n"
           "' YOURS ' ' mine '\n"
           "' YOURSELF ' ' myself '\n";
}

} // namespace velwin::import

namespace velwin::import {

// The standard mode applies a table in one pass (longest rule first, each
// word replaced once), so replacements keep their natural case.
std::string standardPersonFile() {
    return "# <person>: first and third person exchanged, one rule a line: 'SEARCH' 'REPLACEMENT'\n"
           "# (\"I like my cat\" -> \"he or she likes his or her cat\" reads as well as AIML allows)\n"
           "' I AM ' ' he or she is '\n"
           "' I WAS ' ' he or she was '\n"
           "' AM I ' ' is he or she '\n"
           "' WAS I ' ' was he or she '\n"
           "' HE IS ' ' I am '\n"
           "' SHE IS ' ' I am '\n"
           "' HE WAS ' ' I was '\n"
           "' SHE WAS ' ' I was '\n"
           "' IS HE ' ' am I '\n"
           "' IS SHE ' ' am I '\n"
           "' I ' ' he or she '\n"
           "' ME ' ' him or her '\n"
           "' MY ' ' his or her '\n"
           "' MINE ' ' his or hers '\n"
           "' MYSELF ' ' himself or herself '\n"
           "' HE ' ' I '\n"
           "' SHE ' ' I '\n"
           "' HIM ' ' me '\n"
           "' HIS ' ' my '\n"
           "' HER ' ' me '\n"
           "' HERS ' ' mine '\n"
           "' HIMSELF ' ' myself '\n"
           "' HERSELF ' ' myself '\n"
           "' WE ' ' they '\n"
           "' US ' ' them '\n"
           "' OUR ' ' their '\n"
           "' OURS ' ' theirs '\n"
           "' THEY ' ' we '\n"
           "' THEM ' ' us '\n"
           "' THEIR ' ' our '\n"
           "' THEIRS ' ' ours '\n";
}

std::string standardPerson2File() {
    return "# <person2>: first and second person exchanged, one rule a line: 'SEARCH' 'REPLACEMENT'\n"
           "# (\"with you\" -> \"with me\", \"I like my cat\" -> \"you like your cat\")\n"
           "' I AM ' ' you are '\n"
           "' I WAS ' ' you were '\n"
           "' AM I ' ' are you '\n"
           "' WAS I ' ' were you '\n"
           "' YOU ARE ' ' I am '\n"
           "' YOU WERE ' ' I was '\n"
           "' ARE YOU ' ' am I '\n"
           "' WERE YOU ' ' was I '\n"
           "' I ' ' you '\n"
           "' ME ' ' you '\n"
           "' MY ' ' your '\n"
           "' MINE ' ' yours '\n"
           "' MYSELF ' ' yourself '\n"
           "' YOU ' ' me '\n"
           "' YOUR ' ' my '\n"
           "' YOURS ' ' mine '\n"
           "' YOURSELF ' ' myself '\n"
           "' WE ' ' you '\n"
           "' US ' ' you '\n"
           "' OUR ' ' your '\n"
           "' OURS ' ' yours '\n";
}

std::string standardGenderFile() {
    return "# <gender>: male and female third person exchanged, one rule a line: 'SEARCH' 'REPLACEMENT'\n"
           "' HE ' ' she '\n"
           "' SHE ' ' he '\n"
           "' HIM ' ' her '\n"
           "' HIS ' ' her '\n"
           "' HER ' ' him '\n"
           "' HERS ' ' his '\n"
           "' HIMSELF ' ' herself '\n"
           "' HERSELF ' ' himself '\n";
}

} // namespace velwin::import
