// The standard mode's graph of patterns: one path per category through the
// words of its pattern, a <that> mark, its that-pattern, a <topic> mark and
// its topic. Words are interned; a node is an index and its edges live in
// one open-addressing table keyed by (node, word). Sets hang off a node as
// a short list of (set, child).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velwin::standard {

using WordId = std::uint32_t;
inline constexpr WordId kUnderscore = 0;  // one or more, before words
inline constexpr WordId kStar = 1;        // one or more, last
inline constexpr WordId kThatMark = 2;
inline constexpr WordId kTopicMark = 3;
inline constexpr WordId kNothing = 4;   // an empty that or topic: only a wildcard takes it
inline constexpr WordId kUnknown = 5;   // a word no pattern holds
inline constexpr WordId kHash = 6;      // zero or more, before '_'
inline constexpr WordId kCaret = 7;     // zero or more, after sets
inline constexpr WordId kSpecialWords = 8;
// A '$' word: the word's id with this bit, tried before anything else.
inline constexpr WordId kPriority = 0x80000000u;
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

// The entries of one set, each a run of word ids.
struct WordSet {
    std::unordered_set<std::u32string> entries;
    std::uint32_t longest = 0;
    bool numbers = false;  // the built-in "number": any run of digits
};

class Graph {
public:
    Graph();

    // The id of a pattern word (folded form), made when new.
    WordId intern(std::string_view folded);
    // The id of an input word, kUnknown when no pattern holds it.
    WordId lookup(std::string_view folded) const;
    // The pattern token of a set by its folded name, the set made empty when new.
    WordId set_token(std::string_view name);
    WordSet* find_set(std::string_view name);
    WordSet& set(std::string_view name);
    // Words a pattern or a set holds.
    std::size_t vocabulary() const { return words_.size() - kSpecialWords - set_names_.size(); }

    // Adds a path; returns the template slot it held before (kNoTemplate
    // when the path is new), and points it at `templ`.
    std::uint32_t add(const std::vector<WordId>& path, std::uint32_t templ);
    // The template slot at the end of a path, kNoTemplate when none.
    std::uint32_t find(const std::vector<WordId>& path) const;

    // Whether a template found may answer (learned categories belong to
    // one chatter); it may also change the slot into the template to use.
    using Accept = bool (*)(std::uint32_t& templ, void* ctx);

    // The best match of a path of tokens by the order '$' word, '#', '_',
    // word, set, '^', '*'; false when nothing matches or the steps left are
    // used up (`exhausted` then says so). Each step is taken off
    // `steps_left`. `texts` holds each token's folded text (for the set of
    // numbers); `accept` may be null.
    bool match(const std::vector<WordId>& path, const std::vector<std::string_view>& texts, MatchResult& out,
               std::size_t& steps_left, bool& exhausted, Accept accept = nullptr, void* accept_ctx = nullptr) const;

    // Room for about `edges` edges, so that loading a large set does not
    // copy the table again and again.
    void reserve(std::size_t edges);
    std::size_t nodes() const { return templates_.size(); }
    std::size_t memory_bytes() const;

private:
    std::uint32_t child(std::uint32_t node, WordId w) const;
    std::uint32_t add_child(std::uint32_t node, WordId w);
    void grow();
    bool set_holds(const WordSet& s, const std::vector<WordId>& path, const std::vector<std::string_view>& texts,
                   std::uint32_t begin, std::uint32_t end) const;

    // Three words, not a 64-bit key and padding: the table is the graph's
    // largest part.
    struct Slot {
        std::uint32_t node, word;  // node ~0: an empty slot
        std::uint32_t value;
    };
    std::size_t home(std::uint32_t node, WordId w) const;
    std::vector<Slot> edges_;
    std::size_t edge_count_ = 0;
    std::vector<std::uint32_t> templates_;  // per node
    // Which kinds of child a node has, so a search skips the lookups it need not make.
    std::vector<std::uint8_t> kinds_;
    // A bit per word child (of 16, by the word's hash): most nodes say at
    // once that a word is not among their children.
    std::vector<std::uint16_t> signs_;
    // Looked up by string_view, without a copy per input word.
    struct WordHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, WordId, WordHash, std::equal_to<>> words_;
    std::unordered_map<WordId, std::uint32_t> set_index_;  // set token -> sets_ index
    std::vector<std::string> set_names_;
    std::vector<WordSet> sets_;
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> set_edges_;  // node -> (set, child)

    // The (node, position) pairs that failed in the current search.
    mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> failed_;
    mutable std::uint32_t generation_ = 0;
};

}  // namespace velwin::standard
