// The standard mode's graph and template tree kept in a file beside the
// AIML list, so that a start-up on unchanged files reads them instead of
// every AIML file. The file is a cache for this program on this machine:
// it names the sources it was made of (a hash of the list, the AIML and
// set files and the bot's properties), its contents are hashed, and every
// count, reference and depth in it is checked before any of it is used.
// Anything out of place refuses it, and the mode builds from the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velwin::standard {

struct State;

class GraphStore {
public:
    // Raised whenever the layout or what a build makes of the files changes.
    static constexpr std::uint32_t kVersion = 3;

    // Writes the state's graph, tree, templates and categories; false when
    // the file cannot be written (the start-up goes on without it).
    static bool save(const std::filesystem::path& path, std::uint64_t sources, const State& st);
    // Reads them into `st`; false, with `st` untouched, when the file is
    // missing, made of other sources, damaged or not well-formed.
    static bool load(const std::filesystem::path& path, std::uint64_t sources, State& st);
    // The same from bytes in memory (the fuzz target reads this way).
    static bool load_bytes(std::string_view bytes, std::uint64_t sources, State& st);
    // The hash the header carries of everything after it, for a file whose
    // bytes were changed on purpose (the fuzz target); 0 when too short.
    static std::uint64_t payload_hash(std::string_view bytes);
    // Where the header keeps that hash, and the sources a file names (0 when too short).
    static std::size_t payload_hash_at();
    static std::uint64_t sources_of(std::string_view bytes);
    static std::size_t header_size();

    struct Loaded;  // what a file holds, while it is checked

private:
    static bool install(Loaded& l, State& st);
};

}  // namespace velwin::standard
