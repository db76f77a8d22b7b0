// The bot's own properties (its name, master, age...) as public AIML sets
// ship them, and the variables file lines the engine reads them from.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velwin::import {

// Property names longer than this cannot be read back: the engine reads
// variable names of at most 39 characters, and "bot" goes in front.
constexpr std::size_t kMaxPropertyName = 36;
// The engine stores values of at most 511 characters from a template.
constexpr std::size_t kMaxPropertyValue = 511;

struct BotProperties {
    // Cleaned name (lower case, letters, digits and _-.) -> UTF-8 value (the
    // native dialect's files get it in Windows-1252),
    // in the order first given; a later value for the same name wins.
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> notes; // lines left out or changed, and why
    std::string format;             // "name=value", "XML" or "JSON"

    void set(const std::string& name, const std::string& value);
    const std::string* find(const std::string& name) const;
};

// Reads a properties file in any of the three forms:
//   name=value lines ("#" and ";" start comments; name:value is read too),
//   XML with <property name=".." value=".."/> elements anywhere (the value
//     may also be the element's text),
//   JSON, an object {"name": "value", ...} or a list [["name", "value"], ...].
// Returns false with `error` when the file is none of them.
bool parseBotProperties(std::string_view bytes, BotProperties& out, std::string& error);
bool readBotProperties(const std::filesystem::path& path, BotProperties& out, std::string& error);

// Adds one property from UTF-8 text, cleaned and bounded as a file's are
// (name cleaned, value one line of at most kMaxPropertyValue characters);
// what is left out or changed goes to `out.notes`, named by `where`.
void addProperty(BotProperties& out, std::string_view rawName, std::string_view utf8Value, const std::string& where);

// A property name cleaned the way template variable names are, or empty.
std::string cleanPropertyName(std::string_view raw);

// The engine's variable for a bot property: "bot" + name ("name" -> "botname").
inline std::string botVariable(const std::string& property) { return "bot" + property; }

// Sets variables in the text of a variables file (line 1: the previous
// reply, then name=value lines). A variable already in the file keeps its
// value unless `overwrite` says so; a starred line stays starred. Returns
// the names whose values were written.
std::vector<std::string> mergeVariables(std::string& fileText,
                                        const std::vector<std::pair<std::string, std::string>>& vars,
                                        bool overwrite);

// The variables of a variables file, by lower-case name.
std::map<std::string, std::string> readVariables(std::string_view fileText);

} // namespace velwin::import
