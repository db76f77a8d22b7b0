#include "graph.h"

#include <algorithm>
#include <cstring>

namespace velwin::standard {

namespace {

constexpr std::uint32_t kEmptyNode = ~std::uint32_t{0};

// Kinds of child, one bit each; above them, how many wildcards and sets
// come before the node in its part (0, 1, or 2 for two or more).
constexpr std::uint16_t kHasPriority = 1, kHasHash = 2, kHasUnderscore = 4, kHasSet = 8, kHasCaret = 16,
                        kHasStar = 32, kHasWord = 64, kHasMark = 128, kChildKinds = 255;
constexpr int kVarShift = 8;

std::uint64_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}

std::uint16_t kind_of(WordId w) {
    if (w & kPriority) return kHasPriority;
    switch (w) {
        case kHash: return kHasHash;
        case kUnderscore: return kHasUnderscore;
        case kCaret: return kHasCaret;
        case kStar: return kHasStar;
        case kThatMark: case kTopicMark: return kHasMark;
        default: return kHasWord;
    }
}

bool is_mark_word(WordId w) { return w == kThatMark || w == kTopicMark; }

std::uint16_t sign_of(WordId w) { return static_cast<std::uint16_t>(1u << ((w * 0x9E3779B1u) >> 28)); }


bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Where the that and topic marks of a path stand; a category whose that
// and topic are both "*" ends at its pattern's last node.
bool plain_tail(const std::vector<WordId>& path, std::size_t& input_end) {
    const auto mark = std::find(path.begin(), path.end(), kThatMark);
    input_end = static_cast<std::size_t>(mark - path.begin());
    return path.size() == input_end + 4 && path[input_end + 1] == kStar && path[input_end + 2] == kTopicMark &&
           path[input_end + 3] == kStar;
}

}  // namespace

std::uint64_t word_hash(std::string_view w) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ w.size();
    std::size_t i = 0;
    for (; i + 8 <= w.size(); i += 8) {
        std::uint64_t v;
        std::memcpy(&v, w.data() + i, 8);
        h = (h ^ v) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    std::uint64_t v = 0;
    if (i < w.size()) std::memcpy(&v, w.data() + i, w.size() - i);
    h = (h ^ v) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return h;
}

void Graph::add_child_kinds(WordId w, bool is_set, std::uint16_t& kinds, std::uint16_t& sign) {
    if (is_set) {
        kinds |= kHasSet;
        return;
    }
    const std::uint16_t kind = kind_of(w);
    kinds |= kind;
    if (kind == kHasWord) sign |= sign_of(w);
}

int Graph::child_vars(int parent_vars, WordId w, bool is_set) {
    if (is_mark_word(w)) return 0;
    const bool variable = is_set || w == kStar || w == kUnderscore || w == kHash || w == kCaret;
    return std::min(parent_vars + (variable ? 1 : 0), 2);
}

Graph::Graph() {
    word_slots_.assign(64, 0);
    for (const char* w : {"_", "*", "<that>", "<topic>", "<nothing>", "<unknown>", "#", "^"}) add_word(w);
    edges_.assign(1024, Slot{kEmptyNode, 0, 0});
    added_.emplace_back();  // the root
}

Graph::Node Graph::node(std::uint32_t id) const {
    if (!packed(id)) return added_[id - trie_.size()];
    Node n;
    n.templ = trie_[id];
    n.kinds = static_cast<std::uint16_t>(trie_[id + 1]);
    n.sign = static_cast<std::uint16_t>(trie_[id + 1] >> 16);
    return n;
}

void Graph::set_template(std::uint32_t id, std::uint32_t templ) {
    if (packed(id)) trie_[id] = templ;
    else added_[id - trie_.size()].templ = templ;
}

void Graph::add_kinds(std::uint32_t id, std::uint16_t kinds, std::uint16_t sign) {
    if (packed(id)) {
        trie_[id + 1] |= kinds | (std::uint32_t{sign} << 16);
    } else {
        added_[id - trie_.size()].kinds |= kinds;
        added_[id - trie_.size()].sign |= sign;
    }
}

std::uint32_t Graph::word_slot(std::string_view w, std::uint32_t hash) const {
    const std::size_t mask = word_slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t s = word_slots_[i];
        if (s == 0) return static_cast<std::uint32_t>(i);
        if ((s >> 32) != hash) continue;
        const WordId id = slot_id(s) - 1;
        if (word_length_[id] == w.size() && std::equal(w.begin(), w.end(), word_pool_.data() + word_span_[id]))
            return static_cast<std::uint32_t>(i);
    }
}

WordId Graph::add_word(std::string_view w) {
    if ((word_span_.size() + 1) * 2 > word_slots_.size()) {
        std::vector<std::uint64_t> bigger(word_slots_.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (WordId id = 0; id < word_span_.size(); ++id) {
            std::size_t i = word_hash_[id] & mask;
            while (bigger[i]) i = (i + 1) & mask;
            bigger[i] = slot_of(id, word_hash_[id]);
        }
        word_slots_.swap(bigger);
    }
    const auto hash = static_cast<std::uint32_t>(word_hash(w));
    const auto id = static_cast<WordId>(word_span_.size());
    word_slots_[word_slot(w, hash)] = slot_of(id, hash);
    word_span_.push_back(static_cast<std::uint32_t>(word_pool_.size()));
    word_length_.push_back(static_cast<std::uint32_t>(w.size()));
    word_hash_.push_back(hash);
    word_pool_.append(w);
    return id;
}

WordId Graph::intern(std::string_view folded) {
    if (folded == "_") return kUnderscore;
    if (folded == "*") return kStar;
    if (folded == "#") return kHash;
    if (folded == "^") return kCaret;
    const std::uint32_t slot = word_slot(folded, static_cast<std::uint32_t>(word_hash(folded)));
    if (word_slots_[slot]) return slot_id(word_slots_[slot]) - 1;
    return add_word(folded);
}

WordId Graph::lookup(std::string_view folded) const {
    const std::uint32_t s = slot_id(word_slots_[word_slot(folded, static_cast<std::uint32_t>(word_hash(folded)))]);
    if (s == 0 || s - 1 < kSpecialWords) return kUnknown;
    return s - 1;
}

WordId Graph::set_token(std::string_view name) {
    const WordId id = intern("<set>" + std::string(name));
    if (!set_index_.count(id)) {
        set_index_.emplace(id, static_cast<std::uint32_t>(sets_.size()));
        sets_.emplace_back();
        set_names_.emplace_back(name);
    }
    return id;
}

WordSet* Graph::find_set(std::string_view name) {
    const std::string key = "<set>" + std::string(name);
    const std::uint32_t s = slot_id(word_slots_[word_slot(key, static_cast<std::uint32_t>(word_hash(key)))]);
    if (s == 0) return nullptr;
    auto it = set_index_.find(s - 1);
    return it == set_index_.end() ? nullptr : &sets_[it->second];
}

WordSet& Graph::set(std::string_view name) { return sets_[set_index_.at(set_token(name))]; }

// The table's size is no power of two (it grows by half), so a hash is
// brought into range by a multiply.
std::size_t Graph::home(std::uint32_t node, WordId w) const {
    const std::uint64_t h = mix((std::uint64_t{node} << 32) | w) >> 32;
    return static_cast<std::size_t>((h * edges_.size()) >> 32);
}

std::uint32_t Graph::child(std::uint32_t node, WordId w) const {
    if (packed(node)) {
        // The children follow the node, sorted by word; a table of them
        // follows the list of a node with many.
        const std::uint32_t* kids = trie_.data() + node + kPackedHead;
        std::uint32_t lo = 0, hi = trie_[node + 2];
        if (hi > kTabledChildren) {
            const std::uint64_t slots = table_slots(hi);
            const std::uint32_t* table = kids + 2 * static_cast<std::size_t>(hi);
            for (std::uint64_t i = table_home(w, slots);; i = (i + 1) & (slots - 1)) {
                const std::uint32_t at = table[2 * i];
                if (at == w) return table[2 * i + 1];
                if (at == kEmptyWord) break;
            }
            lo = hi;
        }
        while (hi - lo > 8) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (kids[2 * mid] <= w) lo = mid;
            else hi = mid;
        }
        for (; lo < hi; ++lo)
            if (kids[2 * lo] == w) return kids[2 * lo + 1];
        if (edge_count_ == 0) return 0;
    }
    const std::size_t size = edges_.size();
    for (std::size_t i = home(node, w);;) {
        const Slot& s = edges_[i];
        if (s.node == node && s.word == w) return s.value;
        if (s.node == kEmptyNode) return 0;  // the root is nobody's child
        if (++i == size) i = 0;
    }
}

void Graph::place(const Slot& s) {
    const std::size_t size = edges_.size();
    std::size_t i = home(s.node, s.word);
    while (edges_[i].node != kEmptyNode)
        if (++i == size) i = 0;
    edges_[i] = s;
}

void Graph::rehash(std::size_t slots) {
    std::vector<Slot> old(slots, Slot{kEmptyNode, 0, 0});
    old.swap(edges_);
    for (const Slot& s : old)
        if (s.node != kEmptyNode) place(s);
}

std::uint32_t Graph::add_child(std::uint32_t node, WordId w) {
    if (std::uint32_t c = child(node, w)) return c;
    if ((edge_count_ + 1) * 4 > edges_.size() * 3) rehash(edges_.size() + edges_.size() / 2);
    const auto made = static_cast<std::uint32_t>(trie_.size() + added_.size());
    place(Slot{node, w, made});
    ++edge_count_;
    const auto set = set_index_.find(w);
    const bool is_set = set != set_index_.end();
    Node fresh;
    fresh.kinds = static_cast<std::uint16_t>(child_vars(vars_of(this->node(node).kinds), w, is_set) << kVarShift);
    added_.push_back(fresh);
    std::uint16_t kinds = 0, sign = 0;
    add_child_kinds(w, is_set, kinds, sign);
    add_kinds(node, kinds, sign);
    if (is_set) set_edges_[node].emplace_back(set->second, made);
    return made;
}

void Graph::reserve(std::size_t edges) {
    const std::size_t slots = edges + edges / 3 + 1;
    if (slots > edges_.size()) rehash(slots);
    added_.reserve(edges + 1);
}

void Graph::fill_table(std::uint32_t* node) {
    const std::uint32_t count = node[2];
    const std::uint64_t slots = table_slots(count);
    if (slots == 0) return;
    const std::uint32_t* kids = node + kPackedHead;
    std::uint32_t* table = node + kPackedHead + 2 * static_cast<std::size_t>(count);
    for (std::uint64_t i = 0; i < slots; ++i) {
        table[2 * i] = kEmptyWord;
        table[2 * i + 1] = 0;
    }
    for (std::uint32_t e = 0; e < count; ++e) {
        std::uint64_t i = table_home(kids[2 * e], slots);
        while (table[2 * i] != kEmptyWord) i = (i + 1) & (slots - 1);
        table[2 * i] = kids[2 * e];
        table[2 * i + 1] = kids[2 * e + 1];
    }
}

void Graph::freeze() {
    if (!trie_.empty()) return;
    const std::size_t count = added_.size();
    // Each node's children, sorted by word; the table is given back before
    // the packed graph is made, so the two are never held at once.
    std::vector<std::uint32_t> first(count + 1, 0);
    for (const Slot& e : edges_)
        if (e.node != kEmptyNode) ++first[e.node + 1];
    for (std::size_t k = 0; k < count; ++k) first[k + 1] += first[k];
    std::vector<std::pair<WordId, std::uint32_t>> kids(edge_count_);
    {
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (const Slot& e : edges_)
            if (e.node != kEmptyNode) kids[fill[e.node]++] = {e.word, e.value};
    }
    std::vector<Slot>(16, Slot{kEmptyNode, 0, 0}).swap(edges_);
    edge_count_ = 0;
    for (std::size_t k = 0; k < count; ++k) std::sort(kids.begin() + first[k], kids.begin() + first[k + 1]);
    // Where each node goes, in depth-first order from the root.
    std::vector<std::uint32_t> at(count, 0);
    std::uint32_t size = 0;
    std::vector<std::uint32_t> todo{0};
    while (!todo.empty()) {
        const std::uint32_t k = todo.back();
        todo.pop_back();
        at[k] = size;
        size += static_cast<std::uint32_t>(packed_size(first[k + 1] - first[k]));
        for (std::uint32_t e = first[k + 1]; e-- > first[k];) todo.push_back(kids[e].second);
    }
    std::vector<std::uint32_t> trie(size);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t* out = trie.data() + at[k];
        const Node& n = added_[k];
        out[0] = n.templ;
        out[1] = n.kinds | (std::uint32_t{n.sign} << 16);
        out[2] = first[k + 1] - first[k];
        std::uint32_t* pair = out + kPackedHead;
        for (std::uint32_t e = first[k]; e < first[k + 1]; ++e) {
            *pair++ = kids[e].first;
            *pair++ = at[kids[e].second];
        }
        fill_table(out);
    }
    decltype(set_edges_) sets;
    for (auto& [k, list] : set_edges_) {
        auto& moved = sets[at[k]];
        for (const auto& [set, c] : list) moved.emplace_back(set, at[c]);
    }
    set_edges_.swap(sets);
    trie_.swap(trie);
    packed_nodes_ = count;
    std::vector<Node>().swap(added_);
}

std::uint32_t Graph::add(const std::vector<WordId>& path, std::uint32_t templ) {
    std::size_t input_end = 0;
    const std::size_t walk = plain_tail(path, input_end) ? input_end : path.size();
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < walk; ++k) at = add_child(at, path[k]);
    const std::uint32_t before = node(at).templ;
    set_template(at, templ);
    return before;
}

std::uint32_t Graph::find(const std::vector<WordId>& path) const {
    std::size_t input_end = 0;
    const std::size_t walk = plain_tail(path, input_end) ? input_end : path.size();
    std::uint32_t at = 0;
    for (std::size_t k = 0; k < walk; ++k)
        if (!(at = child(at, path[k]))) return kNoTemplate;
    return node(at).templ;
}

std::size_t Graph::memory_bytes() const {
    std::size_t sets = 0;
    for (const WordSet& s : sets_)
        for (const auto& e : s.entries) sets += e.capacity() * 4 + 48;
    return trie_.capacity() * 4 + edges_.capacity() * sizeof(Slot) + added_.capacity() * sizeof(Node) + word_pool_.capacity() +
           word_span_.capacity() * 4 + word_length_.capacity() * 4 + word_hash_.capacity() * 4 +
           word_slots_.capacity() * 8 + sets;
}

bool Graph::set_holds(const WordSet& s, const std::vector<WordId>& path, const std::vector<std::string_view>& texts,
                      std::uint32_t begin, std::uint32_t end) const {
    if (s.numbers && end == begin + 1 && begin < texts.size() && is_digits(texts[begin])) return true;
    std::u32string key;
    for (std::uint32_t p = begin; p < end; ++p) {
        if (path[p] == kUnknown || path[p] < kSpecialWords) return false;
        key.push_back(static_cast<char32_t>(path[p]));
    }
    return s.entries.count(key) != 0;
}

// A depth-first search over an explicit stack, so that no input can deepen
// the call stack. A (node, position) pair is searched at most once: below
// one wildcard (or set) of a part a node meets each position once anyway,
// and where two or more come first, the pairs that failed are remembered.
// So the work is bounded by the nodes times the positions, whatever the
// wildcards. A wildcard that nothing after it in its part can follow takes
// the rest of the part at once.
bool Graph::match(std::vector<WordId>& path, std::vector<std::string_view>& texts, MatchResult& out,
                  std::size_t& steps_left, bool& exhausted, Accept accept, void* accept_ctx, PathTail tail) const {
    exhausted = false;
    // Stages: what a frame tries next.
    enum : std::uint8_t { Enter, Priority, Hash, Under, Word, Plain, Sets, SetsNext, Caret, Star, Done };
    std::uint32_t n = 0, that_at = 0, topic_at = 0;
    // Where the next mark (or the end) stands from each position.
    auto find_marks = [&] {
        n = static_cast<std::uint32_t>(path.size());
        next_mark_.resize(n + 1);
        next_mark_[n] = n;
        that_at = topic_at = n;
        for (std::uint32_t p = n; p-- > 0;) {
            next_mark_[p] = is_mark_word(path[p]) ? p : next_mark_[p + 1];
            if (path[p] == kThatMark) that_at = p;
            else if (path[p] == kTopicMark) topic_at = p;
        }
    };
    find_marks();
    // The that and topic: not read yet, read with the that as one token
    // ("*" takes it whole), or read word by word.
    enum { Unread, Whole, Words } tail_read = tail.fill ? Unread : Words;
    auto is_mark = [&](std::uint32_t p) { return next_mark_[p] == p; };

    // The remembered failures: open addressing, emptied by a new generation.
    if (failed_.empty()) failed_.assign(4096, {0, 0});
    if (++generation_ == 0) {
        for (auto& f : failed_) f.second = 0;
        generation_ = 1;
    }
    std::size_t failed_count = 0;
    auto forget_failed = [&] {
        if (++generation_ == 0) {
            for (auto& f : failed_) f.second = 0;
            generation_ = 1;
        }
        failed_count = 0;
    };
    auto failed_slot = [&](std::uint64_t key) -> std::pair<std::uint64_t, std::uint32_t>& {
        const std::size_t mask = failed_.size() - 1;
        for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask)
            if (failed_[i].second != generation_ || failed_[i].first == key) return failed_[i];
    };
    auto remember_failed = [&](std::uint64_t key) {
        if ((failed_count + 1) * 2 > failed_.size()) {
            std::vector<std::pair<std::uint64_t, std::uint32_t>> old(failed_.size() * 2, {0, 0});
            old.swap(failed_);
            for (const auto& f : old)
                if (f.second == generation_) failed_slot(f.first) = f;
        }
        auto& s = failed_slot(key);
        if (s.second != generation_) ++failed_count;
        s = {key, generation_};
    };

    // The frames in kept room, grown when a search goes deeper than any before.
    struct Stack {
        std::vector<Frame>& room;
        std::size_t count = 0;
        void push_back(const Frame& f) {
            if (count == room.size()) room.resize(room.empty() ? 64 : room.size() * 2);
            room[count++] = f;
        }
        void pop_back() { --count; }
        Frame& back() { return room[count - 1]; }
        bool empty() const { return count == 0; }
        std::size_t size() const { return count; }
        const Frame& operator[](std::size_t i) const { return room[i]; }
    } stack{stack_};
    stack.push_back(Frame{0, 0});
    bool found = false;
    std::uint32_t templ = kNoTemplate;

    // Tries the wildcard child `c` from the top frame: zero words first for
    // '#' and '^', one for '_' and '*', and the rest of the part when
    // nothing below `c` but a mark can follow it.
    auto start_wild = [&](Frame& f, std::uint32_t c, bool zero) {
        if (!zero && (f.pos >= n || is_mark(f.pos))) return false;
        f.capturing = 1;
        f.child = c;
        f.end = (node(c).kinds & kChildKinds & ~kHasMark) == 0 ? next_mark_[f.pos] : zero ? f.pos : f.pos + 1;
        stack.push_back(Frame{c, f.end});
        return true;
    };

    while (!stack.empty()) {
        if (steps_left == 0) {
            exhausted = true;
            return false;
        }
        --steps_left;
        Frame& f = stack.back();
        const Node node = this->node(f.node);
        if (f.stage == Enter) {
            if (f.pos == n) {
                std::uint32_t t = node.templ;
                if (t != kNoTemplate && (!accept || accept(t, accept_ctx))) {
                    templ = t;
                    found = true;
                    break;
                }
                // Zero-or-more wildcards may still take nothing here.
            }
            if (vars_of(node.kinds) >= 2 && failed_slot((std::uint64_t{f.node} << 32) | f.pos).second == generation_) {
                stack.pop_back();
                continue;
            }
            f.stage = Priority;
        }
        const std::uint16_t kinds = node.kinds;
        // The last child tried failed: the wildcard takes one word more, the
        // set a shorter entry.
        if (f.capturing) {
            if (f.stage == SetsNext) {
                // Shorter entries of the same set, then the next set.
                const auto& edges = set_edges_.at(f.node);
                bool pushed = false;
                while (!pushed && f.alt < edges.size()) {
                    const WordSet& s = sets_[edges[f.alt].first];
                    while (f.end > f.pos + 1) {
                        --f.end;
                        if (set_holds(s, path, texts, f.pos, f.end)) {
                            stack.push_back(Frame{edges[f.alt].second, f.end});
                            pushed = true;
                            break;
                        }
                    }
                    if (pushed) break;
                    if (++f.alt < edges.size()) {
                        // The next set, from its longest entry that fits.
                        const WordSet& next = sets_[edges[f.alt].first];
                        std::uint32_t limit = f.pos;
                        while (limit < n && !is_mark(limit) && limit - f.pos < next.longest) ++limit;
                        if (next.numbers && limit == f.pos && f.pos < n && !is_mark(f.pos)) limit = f.pos + 1;
                        f.end = limit + 1;
                    }
                }
                if (pushed) continue;
                f.capturing = 0;
            } else {
                if (f.end < n && !is_mark(f.end)) {
                    ++f.end;
                    stack.push_back(Frame{f.child, f.end});
                    continue;
                }
                f.capturing = 0;
            }
        }
        if (f.stage == Priority) {
            f.stage = Hash;
            if ((kinds & kHasPriority) && f.pos < n && path[f.pos] >= kSpecialWords)
                if (std::uint32_t c = child(f.node, path[f.pos] | kPriority)) {
                    stack.push_back(Frame{c, f.pos + 1});
                    continue;
                }
        }
        if (f.stage == Hash) {
            f.stage = Under;
            if (kinds & kHasHash)
                if (start_wild(f, child(f.node, kHash), true)) continue;
        }
        if (f.stage == Under) {
            f.stage = Word;
            if (kinds & kHasUnderscore)
                if (start_wild(f, child(f.node, kUnderscore), false)) continue;
        }
        if (f.stage == Word) {
            f.stage = Plain;
            if (f.pos < n) {
                if (tail_read != Words && f.pos == that_at && (kinds & kHasMark)) {
                    // Under the mark, only "*" taking the that to the topic
                    // mark needs no word of it.
                    bool words = true;
                    if (const std::uint32_t m = child(f.node, kThatMark); m && (this->node(m).kinds & kChildKinds) == kHasStar) {
                        const std::uint32_t star = child(m, kStar);
                        words = !star || (this->node(star).kinds & kChildKinds & ~kHasMark) != 0;
                    }
                    if (tail_read == Unread || words) {
                        // Every frame is at or before the mark: the tail may change.
                        path.resize(that_at + 1);
                        texts.resize(that_at + 1);
                        tail.fill(path, texts, words, tail.ctx);
                        if (tail_read == Whole) forget_failed();  // positions after the mark moved
                        find_marks();
                        tail_read = words ? Words : Whole;
                    }
                }
                const WordId w = path[f.pos];
                const bool take = is_mark(f.pos) ? (kinds & kHasMark) != 0
                                                 : (kinds & kHasWord) && w != kUnknown && w != kNothing &&
                                                       (node.sign & sign_of(w));
                if (take)
                    if (std::uint32_t c = child(f.node, w)) {
                        stack.push_back(Frame{c, f.pos + 1});
                        continue;
                    }
            }
        }
        if (f.stage == Plain) {
            f.stage = Sets;
            // Nothing under the <that> mark answered: the category of this
            // pattern whose that and topic are "*" does.
            if (f.pos == that_at && f.pos < n) {
                std::uint32_t t = node.templ;
                if (t != kNoTemplate && (!accept || accept(t, accept_ctx))) {
                    templ = t;
                    f.plain = 1;
                    found = true;
                    break;
                }
            }
        }
        if (f.stage == Sets) {
            f.stage = SetsNext;
            if ((kinds & kHasSet) && f.pos < n && !is_mark(f.pos)) {
                // Start before the first set's longest entry; the retry above
                // walks down the lengths and on through the sets.
                const auto& edges = set_edges_.at(f.node);
                const WordSet& first = sets_[edges[0].first];
                std::uint32_t limit = f.pos;
                while (limit < n && !is_mark(limit) && limit - f.pos < first.longest) ++limit;
                if (first.numbers && limit == f.pos) limit = f.pos + 1;
                f.capturing = 1;
                f.alt = 0;
                f.end = limit + 1;
                continue;  // the retry tries the lengths
            }
        }
        if (f.stage == SetsNext) f.stage = Caret;
        if (f.stage == Caret) {
            f.stage = Star;
            if (kinds & kHasCaret)
                if (start_wild(f, child(f.node, kCaret), true)) continue;
        }
        if (f.stage == Star) {
            f.stage = Done;
            if (kinds & kHasStar)
                if (start_wild(f, child(f.node, kStar), false)) continue;
        }
        if (vars_of(kinds) >= 2) remember_failed((std::uint64_t{f.node} << 32) | f.pos);
        stack.pop_back();
    }
    if (!found) return false;
    out.templ = templ;
    out.captures.clear();
    // A wildcard that takes nothing just before a mark belongs to the part the mark ends.
    auto part_of = [&](std::uint32_t p) { return p <= that_at ? Part::Input : p <= topic_at ? Part::That : Part::Topic; };
    // Every frame below the top that is trying a wildcard or set holds one capture.
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
        const Frame& f = stack[i];
        if (!f.capturing) continue;
        const Part part = part_of(f.pos);
        out.captures.push_back(part == Part::That && tail_read == Whole ? Capture{Part::That, 0, kWhole}
                                                                         : Capture{part, f.pos, f.end});
    }
    // The "*" that and topic of a category that ends at its pattern.
    if (stack.back().plain) {
        out.captures.push_back(tail_read == Words ? Capture{Part::That, that_at + 1, topic_at} : Capture{Part::That, 0, kWhole});
        out.captures.push_back(tail_read != Unread ? Capture{Part::Topic, topic_at + 1, n} : Capture{Part::Topic, 0, kWhole});
    }
    out.that_at = that_at;
    out.topic_at = topic_at;
    return true;
}

}  // namespace velwin::standard
