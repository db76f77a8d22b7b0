// The engine's init file as the engine reads it, and the one written for a
// new personality.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace velwin::import {

// Settings of an init file, read by the engine's rules: "#" starts a
// comment, spaces are removed, the value follows the first "=", and a line
// sets every setting whose name it contains.
std::map<std::string, std::string> parseInitFile(std::string_view text);

// Where a new personality's files go, relative to its folder.
struct PersonalityLayout {
    static constexpr const char* initFile = "data/zorva.ini";
    static constexpr const char* aimlList = "data/aiml.txt";
    static constexpr const char* aimlFolder = "aiml";
    static constexpr const char* substituteFile = "data/substitute.txt";
    static constexpr const char* personFile = "data/person.txt";
    static constexpr const char* person2File = "data/person2.txt";
    static constexpr const char* genderFile = "data/gender.txt"; // standard mode only
    static constexpr const char* defaultVariables = "data/default.txt";
    static constexpr const char* userVariables = "log/localuser.txt"; // what the robot loads
};

// The text of the init file written when a personality has none: the
// native dialect's, and the standard mode's (AIML files kept as written, no
// work files).
std::string defaultInitFile();
std::string standardInitFile();

// Whether an init file's settings ask for the standard mode.
bool isStandardMode(const std::map<std::string, std::string>& settings);

// The substitution file written beside it; an open substitution file is
// what makes the engine upper-case its input. Its rules spell out the common
// contractions, as shared AIML patterns expect.
std::string defaultSubstituteFile();

// The rules <person> and <person2> apply: first and second person swapped
// ("I like my cat" -> "you like your cat"); <person2> makes "you" "I".
// Without them the engine only lower-cases the text.
std::string defaultPersonFile(bool second);

// The standard mode's tables, as AIML defines the elements: <person>
// exchanges first and third person, <person2> first and second, <gender>
// male and female.
std::string standardPersonFile();
std::string standardPerson2File();
std::string standardGenderFile();

} // namespace velwin::import
