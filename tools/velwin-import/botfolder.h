// What an AIML 2.0 bot brings beside its AIML files, found where the bots'
// layouts keep it and written where the engine's standard mode reads it:
// sets, maps, substitution tables (person, person2, gender, normal,
// denormal), the bot's properties and its predicate defaults. Every file is
// read by the engine's own readers (engine/botfiles), in each form the
// layouts use, and what cannot be read is reported with file and line.
#pragma once

#include "botproperties.h"
#include "importstats.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velwin::import {

// The files of each kind found in a bot's folders, in path order.
struct BotFolder {
    std::vector<std::filesystem::path> sets, maps, properties, predicateDefaults;
    std::vector<std::pair<std::string, std::filesystem::path>> tables; // table name, file
    bool empty() const {
        return sets.empty() && maps.empty() && properties.empty() && predicateDefaults.empty() && tables.empty();
    }
};

// The folders a bot's files are looked for in: every folder given, the
// folder of every AIML file, and the folder above it (for a file given,
// always; for a file found in a folder given, when that is inside it).
std::vector<std::filesystem::path> botFolders(const std::vector<std::filesystem::path>& inputs,
                                              const std::vector<std::filesystem::path>& aimlFiles);

// Looks in each folder for (the hosted platforms' export layout, the same
// files beside the AIML, program-y's layout):
//   sets        sets/*.set|.txt|.json, *.set
//   maps        maps/*.map|.txt|.json, *.map
//   tables      substitutions/, lookups/ or config/: NAME.substitution|.txt|.json,
//               and *.substitution; NAME is person, person2, gender, normal, denormal
//   properties  system/*.properties, *.properties, properties.txt,
//               properties/properties.txt, config/properties.txt
//   predicate   system/*.pdefaults, *.pdefaults, defaults.txt, pdefaults.txt,
//   defaults    properties/defaults.txt, config/pdefaults.txt
BotFolder findBotFiles(const std::vector<std::filesystem::path>& folders);

// The bot's properties from its files, merged in path order (a later file
// wins for a name); what was read and what not goes to `stats`.
BotProperties readFolderProperties(const BotFolder& folder, ImportStats& stats);

// Writes the sets and maps under `dest` (sets/NAME.txt, maps/NAME.txt or
// maps/NAME.json when a key holds a colon) and, when `settings` (the
// personality's init file) is given, the tables over the files it names
// and the predicate defaults into dest/data/pdefaults.txt. False when a
// file could not be written.
bool writeBotFiles(const BotFolder& folder, const std::filesystem::path& dest,
                   const std::map<std::string, std::string>* settings, ImportStats& stats);

// Where the engine's standard mode reads a personality's predicate defaults.
inline constexpr const char* kPredicateDefaultsFile = "data/pdefaults.txt";

} // namespace velwin::import
