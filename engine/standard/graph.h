// The standard mode's graph of patterns: one path per category through the
// words of its pattern, a <that> mark, its that-pattern, a <topic> mark and
// its topic. Words are interned; a node is an index and its edges live in
// one open-addressing table keyed by (node, word). Sets hang off a node as
// a short list of (set, child).
//
// A category whose that and topic are both "*" (most of them) ends at the
// last node of its pattern: that node's template answers when nothing
// else under its <that> mark does, so such a category costs no edges of
// its own for the that and topic it does not name.
//
// Once loaded, the graph is packed (freeze): each node is a run of words
// in one array, its template, kinds and signature, then its children as
// (word, node) pairs sorted by word, the nodes in depth-first order, so a
// step down the graph reads one place. Categories learned later go to
// nodes and edges beside it, found through the table.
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

// A capture's end when it took the whole of a that or topic the search
// never needed to read.
inline constexpr std::uint32_t kWhole = 0xffffffffu;

// The that and topic of a path, given only when the search first needs
// them (most categories name neither). fill adds the that (its words, or
// with `words` false one token that only '*' takes, for a search that
// will take the that whole), the <topic> mark and the topic.
struct PathTail {
    void (*fill)(std::vector<WordId>& path, std::vector<std::string_view>& texts, bool words, void* ctx) = nullptr;
    void* ctx = nullptr;
};

struct MatchResult {
    std::uint32_t templ = kNoTemplate;
    std::vector<Capture> captures;  // in path order
    std::uint32_t that_at = 0, topic_at = 0;  // where the marks stood in the path
};

// The entries of one set, each a run of word ids.
struct WordSet {
    std::unordered_set<std::u32string> entries;
    std::uint32_t longest = 0;
    bool numbers = false;  // the built-in "number": any run of digits
};

class GraphStore;  // graph_store.cpp: the graph written to and read from a file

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
    // Every word the graph knows, marks and set names included: it changes
    // when a word is added.
    std::size_t words() const { return word_span_.size(); }
    // Words a pattern or a set holds.
    std::size_t vocabulary() const { return word_span_.size() - kSpecialWords - set_names_.size(); }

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
    // numbers); `accept` may be null. With a `tail`, the path ends at its
    // <that> mark, and the tail's fill adds the rest when the search needs it.
    bool match(std::vector<WordId>& path, std::vector<std::string_view>& texts, MatchResult& out,
               std::size_t& steps_left, bool& exhausted, Accept accept = nullptr, void* accept_ctx = nullptr,
               PathTail tail = {}) const;

    // Room for about `edges` edges, so that loading a large set does not
    // copy the table again and again.
    void reserve(std::size_t edges);
    // Packs what was added so far (see above); what is added later stays
    // beside the packed part.
    void freeze();
    std::size_t nodes() const { return packed_nodes_ + added_.size(); }
    std::size_t memory_bytes() const;

private:
    friend class GraphStore;

    // What a search needs of a node, in one place.
    struct Node {
        std::uint32_t templ = kNoTemplate;
        std::uint16_t kinds = 0;  // which kinds of child it has; the wildcards before it in its part
        // A bit per word child (of 16, by the word's hash): most nodes say at
        // once that a word is not among their children.
        std::uint16_t sign = 0;
    };
    // A packed node: its template, its kinds and signature, its number of
    // children, then the children.
    static constexpr std::uint32_t kPackedHead = 3;
    // A node of more children than this also has a table of them by word
    // after its sorted list (the root, the wildcards at the root, common
    // first words), so finding one costs a read or two, not a search.
    static constexpr std::uint32_t kTabledChildren = 32;
    static constexpr std::uint32_t kEmptyWord = 0xffffffffu;  // no word is this
    static std::uint64_t table_slots(std::uint64_t children) {
        if (children <= kTabledChildren) return 0;
        std::uint64_t slots = 64;
        while (slots < 2 * children) slots *= 2;
        return slots;
    }
    static std::uint64_t packed_size(std::uint64_t children) {
        return kPackedHead + 2 * children + 2 * table_slots(children);
    }
    static std::uint32_t table_home(WordId w, std::uint64_t slots) {
        return static_cast<std::uint32_t>((std::uint64_t{w * 0x9E3779B1u} * slots) >> 32);
    }
    // Writes a packed node's table from its sorted children.
    static void fill_table(std::uint32_t* node);
    // What a child of word `w` adds to its parent's kinds and signature
    // (a set's child adds its kind only), and the wildcards and sets of
    // its part before the child.
    static void add_child_kinds(WordId w, bool is_set, std::uint16_t& kinds, std::uint16_t& sign);
    static int child_vars(int parent_vars, WordId w, bool is_set);
    static int vars_of(std::uint16_t kinds) { return kinds >> 8; }
    bool packed(std::uint32_t id) const { return id < trie_.size(); }
    Node node(std::uint32_t id) const;
    void set_template(std::uint32_t id, std::uint32_t templ);
    void add_kinds(std::uint32_t id, std::uint16_t kinds, std::uint16_t sign);
    // Three words, not a 64-bit key and padding: the table is the graph's
    // largest part.
    struct Slot {
        std::uint32_t node, word;  // node ~0: an empty slot
        std::uint32_t value;
    };

    std::uint32_t child(std::uint32_t node, WordId w) const;
    std::uint32_t add_child(std::uint32_t node, WordId w);
    void place(const Slot& s);
    void rehash(std::size_t slots);
    std::size_t home(std::uint32_t node, WordId w) const;
    bool set_holds(const WordSet& s, const std::vector<WordId>& path, const std::vector<std::string_view>& texts,
                   std::uint32_t begin, std::uint32_t end) const;
    // Words: their text in one pool, found through an open-addressing
    // table of ids; looked up by string_view, without a copy per input word.
    std::uint32_t word_slot(std::string_view w, std::uint32_t hash) const;
    WordId add_word(std::string_view w);

    // The packed graph (node ids are positions in it), then the nodes and
    // edges added since (ids from trie_.size() on), in the table.
    std::vector<std::uint32_t> trie_;
    std::size_t packed_nodes_ = 0;
    std::vector<Slot> edges_;
    std::size_t edge_count_ = 0;
    std::vector<Node> added_;
    std::string word_pool_;
    std::vector<std::uint32_t> word_span_;   // per id: offset in the pool; the length is in word_length_
    std::vector<std::uint32_t> word_length_;
    std::vector<std::uint32_t> word_hash_;   // per id
    // id + 1 (0: empty) with the word's hash above it, so a lookup reads
    // the word itself only when the hashes agree; a power of two.
    std::vector<std::uint64_t> word_slots_;
    static std::uint32_t slot_id(std::uint64_t s) { return static_cast<std::uint32_t>(s); }
    static std::uint64_t slot_of(WordId id, std::uint32_t hash) { return (std::uint64_t{hash} << 32) | (id + 1); }
    std::unordered_map<WordId, std::uint32_t> set_index_;  // set token -> sets_ index
    std::vector<std::string> set_names_;
    std::vector<WordSet> sets_;
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> set_edges_;  // node -> (set, child)

    // A search's working memory, kept between searches (one runs at a time).
    struct Frame {
        std::uint32_t node, pos;
        std::uint8_t stage = 0;
        std::uint8_t capturing = 0;   // a wildcard or set child is being tried
        std::uint8_t plain = 0;       // the node's own template (that and topic "*") answers
        std::uint32_t child = 0;      // that child
        std::uint32_t end = 0;        // where its capture ends
        std::uint32_t alt = 0;        // sets: which (set, child) of the node
    };
    mutable std::vector<Frame> stack_;
    mutable std::vector<std::uint32_t> next_mark_;
    // The (node, position) pairs that failed in the current search, for the
    // nodes that two wildcards of one part can reach at one position.
    mutable std::vector<std::pair<std::uint64_t, std::uint32_t>> failed_;
    mutable std::uint32_t generation_ = 0;
};

// A 64-bit hash of a word's bytes, for the word table.
std::uint64_t word_hash(std::string_view w);

}  // namespace velwin::standard
