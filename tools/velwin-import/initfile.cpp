#include "initfile.h"

#include <sstream>

namespace velwin::import {
namespace {

constexpr const char* kSettings[] = {"aimlfile",    "logfile",       "datafile",
                                     "personfile",  "person2file",   "personffile",
                                     "substitutefile", "patternfile", "templatefile",
                                     "unsortedfile", "gossipfile",   "errorfile",
                                     "logging",     "log_error"};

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
