// Imports AIML 1.0 files: one engine-dialect file per input, written beside
// and renamed into place, and with a personality folder also the AIML list,
// a first init file and the removal of stale work files.
#pragma once

#include "categoryconverter.h"
#include "importstats.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velwin::import {

// What the import writes: standard AIML kept as written, which the engine's
// standard mode answers, or the native dialect of the older personalities.
enum class AimlMode { Standard, Native };

struct ImportOptions {
    std::vector<std::filesystem::path> inputs; // files, or folders searched for *.aiml
    std::optional<std::filesystem::path> into; // personality folder
    std::filesystem::path outputDir = ".";     // where files go without a personality
    // Unset: the mode of the personality's init file, else standard.
    std::optional<AimlMode> mode;
    ConditionMode condition = ConditionMode::First; // native mode only
    std::optional<std::filesystem::path> botFile; // bot properties, with a personality only
    std::optional<std::string> botName;           // the bot's name; default the folder's name
    std::ostream* progress = nullptr;          // progress lines, or none
    bool progressIsTerminal = false;           // rewrite one line instead of adding lines
};

// Runs the import; returns 0 when every file was imported (categories may
// still have been skipped), 1 when a file, the bot properties or the
// personality could not be written or read.
int runImport(const ImportOptions& options, ImportStats& stats);

// The mode an import runs in: a personality that has an init file keeps its
// own mode; asking for the other is an error (its AIML files would no longer
// load). Returns false with `error` then.
bool chooseMode(const ImportOptions& options, AimlMode& mode, std::string& error);

// Converts one file's bytes into the engine's dialect (Windows-1252 text).
// Sets `outcome.failure` when nothing could be read; calls `onCategory` once
// per category read, for progress reports.
std::string convertAimlFile(std::string_view bytes, const std::string& displayName,
                            ConditionMode condition, ImportStats& stats, FileOutcome& outcome,
                            const std::function<void()>& onCategory = {});

// Reads a whole file; false with `error` (why it cannot be opened or read).
bool readFile(const std::filesystem::path& path, std::string& data, std::string& error);

// Writes `data` to a temporary file beside `path`, then renames it over
// `path`, so that a reader never sees a half-written file.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view data, std::string& error);

} // namespace velwin::import
