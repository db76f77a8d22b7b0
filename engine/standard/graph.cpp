#include "graph.h"

namespace velwin::standard {

namespace {

constexpr std::uint32_t kEmptyNode = ~std::uint32_t{0};

// Kinds of child, one bit each.
constexpr std::uint8_t kHasPriority = 1, kHasHash = 2, kHasUnderscore = 4, kHasSet = 8, kHasCaret = 16, kHasStar = 32,
                       kHasWord = 64;

std::uint64_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}

std::uint8_t kind_of(WordId w) {
    if (w & kPriority) return kHasPriority;
    switch (w) {
        case kHash: return kHasHash;
        case kUnderscore: return kHasUnderscore;
        case kCaret: return kHasCaret;
        case kStar: return kHasStar;
        default: return kHasWord;  // a word or a mark
    }
}

std::uint16_t sign_of(WordId w) { return static_cast<std::uint16_t>(1u << ((w * 0x9E3779B1u) >> 28)); }

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

Graph::Graph() {
    for (const char* w : {"_", "*", "<that>", "<topic>", "<nothing>", "<unknown>", "#", "^"})
        words_.emplace(w, static_cast<WordId>(words_.size()));
    edges_.assign(1024, Slot{kEmptyNode, 0, 0});
    templates_.push_back(kNoTemplate);  // the root
    kinds_.push_back(0);
    signs_.push_back(0);
}

WordId Graph::intern(std::string_view folded) {
    if (folded == "_") return kUnderscore;
    if (folded == "*") return kStar;
    if (folded == "#") return kHash;
    if (folded == "^") return kCaret;
    auto [it, added] = words_.try_emplace(std::string(folded), static_cast<WordId>(words_.size()));
    return it->second;
}

WordId Graph::lookup(std::string_view folded) const {
    auto it = words_.find(folded);
    if (it == words_.end() || it->second < kSpecialWords) return kUnknown;
    return it->second;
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
    auto it = words_.find("<set>" + std::string(name));
    if (it == words_.end()) return nullptr;
    auto s = set_index_.find(it->second);
    return s == set_index_.end() ? nullptr : &sets_[s->second];
}

WordSet& Graph::set(std::string_view name) { return sets_[set_index_.at(set_token(name))]; }

// The table's size is no power of two (it grows by half), so a hash is
// brought into range by a multiply.
std::size_t Graph::home(std::uint32_t node, WordId w) const {
    const std::uint64_t h = mix((std::uint64_t{node} << 32) | w) >> 32;
    return static_cast<std::size_t>((h * edges_.size()) >> 32);
}

std::uint32_t Graph::child(std::uint32_t node, WordId w) const {
    const std::size_t size = edges_.size();
    for (std::size_t i = home(node, w);;) {
        const Slot& s = edges_[i];
        if (s.node == node && s.word == w) return s.value;
        if (s.node == kEmptyNode) return 0;  // the root is nobody's child
        if (++i == size) i = 0;
    }
}

void Graph::grow() {
    std::vector<Slot> old(edges_.size() + edges_.size() / 2, Slot{kEmptyNode, 0, 0});
    old.swap(edges_);
    const std::size_t size = edges_.size();
    for (const Slot& s : old) {
        if (s.node == kEmptyNode) continue;
        std::size_t i = home(s.node, s.word);
        while (edges_[i].node != kEmptyNode)
            if (++i == size) i = 0;
        edges_[i] = s;
    }
}

std::uint32_t Graph::add_child(std::uint32_t node, WordId w) {
    if (std::uint32_t c = child(node, w)) return c;
    if ((edge_count_ + 1) * 4 > edges_.size() * 3) grow();
    const std::size_t size = edges_.size();
    std::size_t i = home(node, w);
    while (edges_[i].node != kEmptyNode)
        if (++i == size) i = 0;
    const auto made = static_cast<std::uint32_t>(templates_.size());
    edges_[i] = Slot{node, w, made};
    ++edge_count_;
    templates_.push_back(kNoTemplate);
    kinds_.push_back(0);
    signs_.push_back(0);
    kinds_[node] |= kind_of(w);
    signs_[node] |= sign_of(w);
    if (auto s = set_index_.find(w); s != set_index_.end()) {
        kinds_[node] |= kHasSet;
        set_edges_[node].emplace_back(s->second, made);
    }
    return made;
}

void Graph::reserve(std::size_t edges) {
    const std::size_t slots = edges + edges / 3 + 1;
    if (slots <= edges_.size()) return;
    std::vector<Slot> old(slots, Slot{kEmptyNode, 0, 0});
    old.swap(edges_);
    for (const Slot& s : old) {
        if (s.node == kEmptyNode) continue;
        std::size_t i = home(s.node, s.word);
        while (edges_[i].node != kEmptyNode)
            if (++i == edges_.size()) i = 0;
        edges_[i] = s;
    }
    templates_.reserve(edges + 1);
    kinds_.reserve(edges + 1);
    signs_.reserve(edges + 1);
}

std::uint32_t Graph::add(const std::vector<WordId>& path, std::uint32_t templ) {
    std::uint32_t node = 0;
    for (WordId w : path) node = add_child(node, w);
    const std::uint32_t before = templates_[node];
    templates_[node] = templ;
    return before;
}

std::uint32_t Graph::find(const std::vector<WordId>& path) const {
    std::uint32_t node = 0;
    for (WordId w : path)
        if (!(node = child(node, w))) return kNoTemplate;
    return templates_[node];
}

std::size_t Graph::memory_bytes() const {
    std::size_t words = 0;
    for (const auto& [w, id] : words_) words += w.capacity() + 48;
    std::size_t sets = 0;
    for (const WordSet& s : sets_)
        for (const auto& e : s.entries) sets += e.capacity() * 4 + 48;
    return edges_.capacity() * sizeof(Slot) + templates_.capacity() * sizeof(std::uint32_t) + kinds_.capacity() +
           signs_.capacity() * sizeof(std::uint16_t) +
           words + sets;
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
// the call stack. A (node, position) pair that failed once fails again, so
// it is remembered and never searched twice: the work is bounded by the
// nodes times the positions, whatever the wildcards.
bool Graph::match(const std::vector<WordId>& path, const std::vector<std::string_view>& texts, MatchResult& out,
                  std::size_t& steps_left, bool& exhausted, Accept accept, void* accept_ctx) const {
    exhausted = false;
    // Stages: what a frame tries next.
    enum : std::uint8_t { Enter, Priority, Hash, Under, Word, Sets, Caret, Star, Done };
    struct Frame {
        std::uint32_t node, pos;
        std::uint8_t stage = Enter;
        std::uint8_t capturing = 0;   // a wildcard or set child is being tried
        std::uint32_t child = 0;      // that child
        std::uint32_t end = 0;        // where its capture ends
        std::uint32_t alt = 0;        // sets: which (set, child) of the node
    };
    const auto n = static_cast<std::uint32_t>(path.size());
    // The remembered failures: open addressing, emptied by a new generation.
    if (failed_.empty()) failed_.assign(4096, {0, 0});
    if (++generation_ == 0) {
        for (auto& f : failed_) f.second = 0;
        generation_ = 1;
    }
    std::size_t failed_count = 0;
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

    auto is_mark = [&](std::uint32_t p) { return path[p] == kThatMark || path[p] == kTopicMark; };
    std::vector<Frame> stack;
    stack.reserve(64);
    stack.push_back(Frame{0, 0});
    bool found = false;
    std::uint32_t templ = kNoTemplate;

    // Tries the wildcard child `c` from the top frame: zero words first for
    // '#' and '^', one for '_' and '*'.
    auto start_wild = [&](Frame& f, std::uint32_t c, bool zero) {
        if (!zero && (f.pos >= n || is_mark(f.pos))) return false;
        f.capturing = 1;
        f.child = c;
        f.end = zero ? f.pos : f.pos + 1;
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
        if (f.stage == Enter) {
            if (f.pos == n) {
                std::uint32_t t = templates_[f.node];
                if (t != kNoTemplate && (!accept || accept(t, accept_ctx))) {
                    templ = t;
                    found = true;
                    break;
                }
                // Zero-or-more wildcards may still take nothing here.
            }
            if (failed_slot((std::uint64_t{f.node} << 32) | f.pos).second == generation_) {
                stack.pop_back();
                continue;
            }
            f.stage = Priority;
        }
        const std::uint8_t kinds = kinds_[f.node];
        // The last child tried failed: the wildcard takes one word more, the
        // set a shorter entry.
        if (f.capturing) {
            if (f.stage == Sets + 1) {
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
            f.stage = Sets;
            if (f.pos < n && (kinds & kHasWord) && (signs_[f.node] & sign_of(path[f.pos])))  // a word or a mark
                if (std::uint32_t c = child(f.node, path[f.pos])) {
                    stack.push_back(Frame{c, f.pos + 1});
                    continue;
                }
        }
        if (f.stage == Sets) {
            f.stage = Sets + 1;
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
        if (f.stage == Sets + 1) f.stage = Caret;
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
        remember_failed((std::uint64_t{f.node} << 32) | f.pos);
        stack.pop_back();
    }
    if (!found) return false;
    out.templ = templ;
    out.captures.clear();
    // Every frame below the top that is trying a wildcard or set holds one capture.
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
        const Frame& f = stack[i];
        if (!f.capturing) continue;
        Part part = Part::Input;
        for (std::uint32_t p = 0; p < f.pos; ++p)
            if (path[p] == kThatMark) part = Part::That;
            else if (path[p] == kTopicMark) part = Part::Topic;
        out.captures.push_back(Capture{part, f.pos, f.end});
    }
    return true;
}

}  // namespace velwin::standard
