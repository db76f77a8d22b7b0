// The standard mode's graph of patterns: one path per category through the
// words of its pattern, a <that> mark, its that-pattern, a <topic> mark and
// its topic. Words are interned; a node is an index and its edges live in
// one open-addressing table keyed by (node, word).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velwin::standard {

using WordId = std::uint32_t;
inline constexpr WordId kUnderscore = 0;
inline constexpr WordId kStar = 1;
inline constexpr WordId kThatMark = 2;
inline constexpr WordId kTopicMark = 3;
inline constexpr WordId kNothing = 4;   // an empty that or topic: only a wildcard takes it
inline constexpr WordId kUnknown = 5;   // a word no pattern holds
inline constexpr std::uint32_t kNoTemplate = 0xffffffffu;

// Which part of the path a capture belongs to.
enum class Part : std::uint8_t { Input, That, Topic };

struct Capture {
    Part part;
    std::uint32_t begin, end;  // token positions, end exclusive
};

struct MatchResult {
    std::uint32_t templ = kNoTemplate;
    std::vector<Capture> captures;  // in path order
};

class Graph {
public:
    Graph();

    // The id of a pattern word (folded form), made when new.
    WordId intern(std::string_view folded);
    // The id of an input word, kUnknown when no pattern holds it.
    WordId lookup(std::string_view folded) const;

    // Adds a path; returns the template slot it held before (kNoTemplate
    // when the path is new), and points it at `templ`.
    std::uint32_t add(const std::vector<WordId>& path, std::uint32_t templ);

    // The best match of a path of tokens by the standard's order ('_', then
    // the word, then '*'); false when nothing matches or the steps left
    // are used up (`exhausted` then says so). Each step is taken off `steps_left`.
    bool match(const std::vector<WordId>& path, MatchResult& out, std::size_t& steps_left, bool& exhausted) const;

    std::size_t nodes() const { return templates_.size(); }
    std::size_t memory_bytes() const;

private:
    std::uint32_t child(std::uint32_t node, WordId w) const;
    std::uint32_t add_child(std::uint32_t node, WordId w);
    void grow();

    struct Slot {
        std::uint64_t key;  // node << 32 | word; ~0 for an empty slot
        std::uint32_t value;
    };
    std::vector<Slot> edges_;
    std::size_t edge_count_ = 0;
    std::vector<std::uint32_t> templates_;  // per node
    std::unordered_map<std::string, WordId> words_;
};

}  // namespace velwin::standard
