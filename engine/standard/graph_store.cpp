#include "graph_store.h"

#include "standard.h"
#include "stored_sections.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace velwin::standard {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'W', 'N', 'G', 'R', 'P', 'H'};
// A stored graph is some twice its AIML; nothing real comes near this.
constexpr std::uint64_t kLargestStored = std::uint64_t{1} << 30;
// Deeper than the loader ever makes (it cuts at kTemplateDepthLimit).
constexpr std::uint32_t kLargestHeight = kTemplateDepthLimit + 8;

struct Header {
    char magic[8];
    std::uint32_t version, header_size;
    std::uint32_t tnode_size, tattr_size;
    std::uint64_t sources;
    std::uint64_t payload_hash;  // of everything after the header
    std::uint64_t categories, packed_nodes;
    // Element counts of the sections that follow, in this order.
    std::uint64_t trie, word_pool, words, set_pool, set_data, set_edges, tree_nodes, tree_attrs, tree_pool,
        templates;
};

// A string of the template pool (its length first, seven bits a byte) lies
// inside the pool; `length` is set to its length.
bool pool_string(const std::string& pool, std::uint64_t at, std::uint64_t& length) {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        if (at >= pool.size() || shift > 28) return false;
        const auto b = static_cast<unsigned char>(pool[at++]);
        n |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
    }
    length = n;
    return n <= pool.size() - at;
}

bool pool_string(const std::string& pool, std::uint64_t at) {
    std::uint64_t length = 0;
    return pool_string(pool, at, length);
}

bool named_kind(Tag t) { return t == Tag::Unknown || t == Tag::Param || t == Tag::TooDeep; }

}  // namespace

std::size_t GraphStore::header_size() { return sizeof(Header); }
std::size_t GraphStore::payload_hash_at() { return offsetof(Header, payload_hash); }

std::uint64_t GraphStore::sources_of(std::string_view bytes) {
    if (bytes.size() < sizeof(Header)) return 0;
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h.sources;
}

std::uint64_t GraphStore::payload_hash(std::string_view bytes) {
    if (bytes.size() < sizeof(Header)) return 0;
    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    for (const std::uint64_t count : {h.trie, h.word_pool, h.words, h.set_pool, h.set_data, h.set_edges, h.tree_nodes,
                                      h.tree_attrs, h.tree_pool, h.templates})
        if (count > bytes.size()) return 0;
    // The sections are hashed one by one as the reader takes them.
    const std::uint64_t sizes[] = {h.trie * 4,       h.word_pool,      h.words * 8,        h.set_pool,
                                   h.set_data * 4,   h.set_edges * 4,  h.tree_nodes * sizeof(TNode),
                                   h.tree_attrs * sizeof(TAttr), h.tree_pool, h.templates * 4};
    std::uint64_t hash = h.sources, at = sizeof h;
    for (const std::uint64_t n : sizes) {
        if (n > bytes.size() - at) return 0;
        hash = section_hash(hash, bytes.data() + at, n);
        at += n;
    }
    return hash;
}

bool GraphStore::save(const std::filesystem::path& path, std::uint64_t sources, const State& st) {
    const Graph& g = st.graph;
    const TemplateTree& t = st.tree;
    if (!g.added_.empty() || g.edge_count_ != 0) return false;  // only a packed graph is kept
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.header_size = sizeof(Header);
    h.tnode_size = sizeof(TNode);
    h.tattr_size = sizeof(TAttr);
    h.sources = sources;
    h.categories = st.categories;
    h.packed_nodes = g.packed_nodes_;

    // Words: their spans and lengths (the table is made again on reading).
    std::vector<std::uint32_t> words;
    words.reserve(g.word_span_.size() * 2);
    for (std::size_t id = 0; id < g.word_span_.size(); ++id) {
        words.push_back(g.word_span_[id]);
        words.push_back(g.word_length_[id]);
    }
    // Sets: per set, its name (offset, length in set_pool), whether it is the
    // set of numbers, its longest entry and its entries (length, then ids).
    std::string set_pool;
    std::vector<std::uint32_t> set_data;
    for (std::size_t i = 0; i < g.sets_.size(); ++i) {
        const WordSet& s = g.sets_[i];
        set_data.push_back(static_cast<std::uint32_t>(set_pool.size()));
        set_data.push_back(static_cast<std::uint32_t>(g.set_names_[i].size()));
        set_pool += g.set_names_[i];
        set_data.push_back(s.numbers ? 1 : 0);
        set_data.push_back(static_cast<std::uint32_t>(s.entries.size()));
        std::vector<std::u32string> sorted(s.entries.begin(), s.entries.end());
        std::sort(sorted.begin(), sorted.end());
        for (const std::u32string& e : sorted) {
            set_data.push_back(static_cast<std::uint32_t>(e.size()));
            for (char32_t w : e) set_data.push_back(static_cast<std::uint32_t>(w));
        }
    }
    // The set children: node, count, then (set, child) pairs.
    std::vector<std::uint32_t> set_edges;
    for (const auto& [node, list] : g.set_edges_) {
        set_edges.push_back(node);
        set_edges.push_back(static_cast<std::uint32_t>(list.size()));
        for (const auto& [set, child] : list) {
            set_edges.push_back(set);
            set_edges.push_back(child);
        }
    }
    h.trie = g.trie_.size();
    h.word_pool = g.word_pool_.size();
    h.words = g.word_span_.size();
    h.set_pool = set_pool.size();
    h.set_data = set_data.size();
    h.set_edges = set_edges.size();
    h.tree_nodes = t.nodes_.size();
    h.tree_attrs = t.attrs_.size();
    h.tree_pool = t.pool_.size();
    h.templates = st.templates.size();

    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    std::uint64_t hash = h.sources;
    put_section(out, hash, g.trie_);
    put_section(out, hash, g.word_pool_);
    put_section(out, hash, words);
    put_section(out, hash, set_pool);
    put_section(out, hash, set_data);
    put_section(out, hash, set_edges);
    put_section(out, hash, t.nodes_);
    put_section(out, hash, t.attrs_);
    put_section(out, hash, t.pool_);
    put_section(out, hash, st.templates);
    h.payload_hash = hash;
    out.replace(0, sizeof h, reinterpret_cast<const char*>(&h), sizeof h);

    return write_replacing(path.string(), out);
}

// Everything a stored graph holds, read and checked before it goes into the state.
struct GraphStore::Loaded {
    Header h{};
    std::vector<std::uint32_t> trie, words, set_data, set_edges, templates;
    std::string word_pool, set_pool, tree_pool;
    std::vector<TNode> tree_nodes;
    std::vector<TAttr> tree_attrs;
};

namespace {

bool read_sections(SectionReader& in, std::uint64_t sources, GraphStore::Loaded& l) {
    Header& h = l.h;
    if (!in.header(h)) return false;
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != GraphStore::kVersion || h.words >= kPriority ||
        h.header_size != sizeof(Header) || h.tnode_size != sizeof(TNode) || h.tattr_size != sizeof(TAttr) ||
        h.sources != sources)
        return false;
    in.seed(h.sources);  // the sources are covered too
    return in.take(l.trie, h.trie) && in.take(l.word_pool, h.word_pool) && in.take(l.words, h.words * 2) &&
           in.take(l.set_pool, h.set_pool) && in.take(l.set_data, h.set_data) && in.take(l.set_edges, h.set_edges) &&
           in.take(l.tree_nodes, h.tree_nodes) && in.take(l.tree_attrs, h.tree_attrs) &&
           in.take(l.tree_pool, h.tree_pool) && in.take(l.templates, h.templates) && in.at_end() &&
           in.hash() == h.payload_hash;
}

}  // namespace

// Checks what was read and makes the graph, the tree and the templates of
// it; false (nothing changed) at the first thing out of place.
bool GraphStore::install(Loaded& l, State& st) {
    const Header& h = l.h;
    const std::uint64_t word_count = h.words;
    if (word_count < kSpecialWords || word_count >= kPriority || l.templates.size() >= kLearnedBase) return false;

    // Words: inside the pool, the marks and wildcards where the search
    // expects them.
    Graph g;
    if (word_count > 0) {
        g.word_pool_ = std::move(l.word_pool);
        g.word_span_.clear();
        g.word_length_.clear();
        g.word_hash_.clear();
        for (std::uint64_t id = 0; id < word_count; ++id) {
            const std::uint32_t at = l.words[2 * id], n = l.words[2 * id + 1];
            if (at > g.word_pool_.size() || n > g.word_pool_.size() - at) return false;
            g.word_span_.push_back(at);
            g.word_length_.push_back(n);
            g.word_hash_.push_back(static_cast<std::uint32_t>(word_hash(std::string_view(g.word_pool_).substr(at, n))));
        }
        static const char* const specials[] = {"_", "*", "<that>", "<topic>", "<nothing>", "<unknown>", "#", "^"};
        for (WordId id = 0; id < kSpecialWords; ++id)
            if (std::string_view(g.word_pool_).substr(g.word_span_[id], g.word_length_[id]) != specials[id]) return false;
        std::size_t slots = 64;
        while (slots < word_count * 2 + 2) slots *= 2;
        g.word_slots_.assign(slots, 0);
        for (WordId id = 0; id < word_count; ++id) {
            const std::string_view w = std::string_view(g.word_pool_).substr(g.word_span_[id], g.word_length_[id]);
            const std::uint32_t slot = g.word_slot(w, g.word_hash_[id]);
            if (g.word_slots_[slot]) return false;  // a word twice
            g.word_slots_[slot] = Graph::slot_of(id, g.word_hash_[id]);
        }
    }
    auto valid_word = [&](std::uint32_t w) {
        const std::uint32_t base = w & ~kPriority;
        return base < word_count && (!(w & kPriority) || base >= kSpecialWords);
    };

    // Sets: names that are words of the graph, entries of words.
    g.sets_.clear();
    g.set_names_.clear();
    g.set_index_.clear();
    for (std::size_t at = 0; at < l.set_data.size();) {
        if (l.set_data.size() - at < 4) return false;
        const std::uint32_t off = l.set_data[at], len = l.set_data[at + 1], numbers = l.set_data[at + 2],
                            entries = l.set_data[at + 3];
        at += 4;
        if (off > l.set_pool.size() || len > l.set_pool.size() - off || numbers > 1) return false;
        const std::string name = l.set_pool.substr(off, len);
        const std::string token = "<set>" + name;
        const std::uint32_t slot = Graph::slot_id(g.word_slots_[g.word_slot(token, static_cast<std::uint32_t>(word_hash(token)))]);
        if (slot == 0 || g.set_index_.count(slot - 1)) return false;
        g.set_index_.emplace(slot - 1, static_cast<std::uint32_t>(g.sets_.size()));
        g.set_names_.push_back(name);
        WordSet set;
        set.numbers = numbers != 0;
        for (std::uint32_t e = 0; e < entries; ++e) {
            if (at >= l.set_data.size()) return false;
            const std::uint32_t n = l.set_data[at++];
            if (n == 0 || n > l.set_data.size() - at) return false;
            std::u32string entry;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t w = l.set_data[at++];
                if (w < kSpecialWords || w >= word_count) return false;
                entry.push_back(static_cast<char32_t>(w));
            }
            set.longest = std::max<std::uint32_t>(set.longest, n);
            set.entries.insert(std::move(entry));
        }
        g.sets_.push_back(std::move(set));
    }

    // The packed graph: nodes end to end, each child a node further on (so
    // no walk comes back), children sorted by word, templates that exist.
    // What the search reads of each node (its kinds and signature, the
    // wildcards before it) is worked out again here, never taken as stored.
    std::vector<std::uint32_t>& trie = l.trie;
    const std::size_t size = trie.size();
    if (size < Graph::kPackedHead) return false;
    std::vector<bool> starts(size, false);
    std::uint64_t nodes = 0;
    for (std::size_t o = 0; o < size;) {
        if (size - o < Graph::kPackedHead) return false;
        const std::uint32_t k = trie[o + 2];
        if (k > (size - o - Graph::kPackedHead) / 2 || Graph::packed_size(k) > size - o) return false;
        starts[o] = true;
        trie[o + 1] = 0;
        ++nodes;
        o += Graph::packed_size(k);
    }
    if (nodes != h.packed_nodes) return false;
    // Set children: from nodes, to nodes further on, of sets that exist.
    decltype(g.set_edges_) set_edges;
    for (std::size_t at = 0; at < l.set_edges.size();) {
        if (l.set_edges.size() - at < 2) return false;
        const std::uint32_t node = l.set_edges[at], count = l.set_edges[at + 1];
        at += 2;
        if (node >= size || !starts[node] || count == 0 || count > (l.set_edges.size() - at) / 2 || set_edges.count(node))
            return false;
        auto& list = set_edges[node];
        for (std::uint32_t e = 0; e < count; ++e, at += 2) {
            const std::uint32_t set = l.set_edges[at], child = l.set_edges[at + 1];
            if (set >= g.sets_.size() || child >= size || !starts[child] || child <= node) return false;
            list.emplace_back(set, child);
        }
    }
    std::unordered_set<WordId> set_tokens;
    for (const auto& [token, index] : g.set_index_) set_tokens.insert(token);
    for (std::size_t o = 0; o < size; o += Graph::packed_size(trie[o + 2])) {
        const std::uint32_t templ = trie[o];
        if (templ != kNoTemplate && templ >= l.templates.size()) return false;
        const std::uint32_t k = trie[o + 2];
        const int vars = static_cast<int>(trie[o + 1] >> 8) & 3;
        std::uint16_t kinds = 0, sign = 0;
        if (set_edges.count(static_cast<std::uint32_t>(o))) Graph::add_child_kinds(0, true, kinds, sign);
        for (std::uint32_t e = 0; e < k; ++e) {
            const std::uint32_t w = trie[o + Graph::kPackedHead + 2 * e], c = trie[o + Graph::kPackedHead + 2 * e + 1];
            if (!valid_word(w) || (e > 0 && trie[o + Graph::kPackedHead + 2 * e - 2] >= w)) return false;
            if (c >= size || !starts[c] || c <= o) return false;
            const bool set = set_tokens.count(w) != 0;
            const int before = static_cast<int>(trie[c + 1] >> 8) & 3;
            trie[c + 1] = static_cast<std::uint32_t>(std::max(before, Graph::child_vars(vars, w, set))) << 8;
            if (!set) Graph::add_child_kinds(w, false, kinds, sign);
        }
        trie[o + 1] = kinds | (static_cast<std::uint32_t>(vars) << 8) | (std::uint32_t{sign} << 16);
        Graph::fill_table(trie.data() + o);  // made again, never read as stored
    }

    // The template tree: links only forward (so every walk ends), texts and
    // attributes inside the pool, no deeper than the loader makes.
    std::vector<TNode>& tn = l.tree_nodes;
    std::vector<TAttr>& ta = l.tree_attrs;
    const std::string& pool = l.tree_pool;
    if (tn.empty() || tn.size() >= 0xffffffffu || ta.size() >= 0xffffffffu) return false;
    for (const TAttr& a : ta)
        if (!pool_string(pool, a.name) || !pool_string(pool, a.value)) return false;
    // height of a node, and the most of it and the siblings after it.
    std::vector<std::uint16_t> height(tn.size() + 1, 0), run(tn.size() + 1, 0);
    for (std::size_t i = tn.size(); i-- > 1;) {
        const TNode& n = tn[i];
        if (static_cast<std::uint8_t>(n.tag) > kLastTag) return false;
        if ((n.first_child && (n.first_child <= i || n.first_child >= tn.size())) ||
            (n.next && (n.next <= i || n.next >= tn.size())))
            return false;
        if (n.tag == Tag::Text) {
            std::uint64_t length = 0;
            if (!pool_string(pool, n.data, length) || n.first_child) return false;
            if (n.length != 0 && n.length != length) return false;  // the length kept in the node is the pool's
        } else {
            const std::uint64_t need = std::uint64_t{n.data} + (named_kind(n.tag) ? 1 : 0) + n.attr_count;
            if (need > ta.size() || (named_kind(n.tag) && n.data >= ta.size())) return false;
        }
        const std::uint32_t below = n.first_child ? run[n.first_child] : 0;
        if (below + 1u > kLargestHeight) return false;
        height[i] = static_cast<std::uint16_t>(below + 1);
        run[i] = std::max(height[i], n.next ? run[n.next] : std::uint16_t{0});
    }
    for (std::uint32_t root : l.templates)
        if (root == 0 || root >= tn.size()) return false;

    // All is in place: the state takes it.
    g.trie_ = std::move(trie);
    g.packed_nodes_ = static_cast<std::size_t>(nodes);
    std::vector<Graph::Node>().swap(g.added_);
    std::vector<Graph::Slot>(16, Graph::Slot{~std::uint32_t{0}, 0, 0}).swap(g.edges_);
    g.edge_count_ = 0;
    g.set_edges_ = std::move(set_edges);
    st.graph = std::move(g);
    st.tree.nodes_ = std::move(tn);
    st.tree.attrs_ = std::move(ta);
    st.tree.pool_ = std::move(l.tree_pool);
    st.tree.names_.clear();
    st.templates = std::move(l.templates);
    st.categories = static_cast<std::size_t>(std::min<std::uint64_t>(h.categories, st.templates.size()));
    return true;
}

bool GraphStore::load(const std::filesystem::path& path, std::uint64_t sources, State& st) {
    SectionReader in;
    Loaded l;
    return in.open(path.string(), kLargestStored) && read_sections(in, sources, l) && install(l, st);
}

bool GraphStore::load_bytes(std::string_view bytes, std::uint64_t sources, State& st) {
    SectionReader in;
    in.from_bytes(bytes);
    Loaded l;
    return read_sections(in, sources, l) && install(l, st);
}

}  // namespace velwin::standard
