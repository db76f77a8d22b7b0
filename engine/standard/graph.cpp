#include "graph.h"

#include <unordered_set>

namespace velwin::standard {

namespace {

constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

std::uint64_t mix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    return k;
}

}  // namespace

Graph::Graph() {
    for (const char* w : {"_", "*", "<that>", "<topic>", "<nothing>", "<unknown>"}) words_.emplace(w, static_cast<WordId>(words_.size()));
    edges_.assign(1024, Slot{kEmpty, 0});
    templates_.push_back(kNoTemplate);  // the root
}

WordId Graph::intern(std::string_view folded) {
    if (folded == "_") return kUnderscore;
    if (folded == "*") return kStar;
    auto [it, added] = words_.try_emplace(std::string(folded), static_cast<WordId>(words_.size()));
    return it->second;
}

WordId Graph::lookup(std::string_view folded) const {
    auto it = words_.find(std::string(folded));
    if (it == words_.end() || it->second <= kUnknown) return kUnknown;
    return it->second;
}

std::uint32_t Graph::child(std::uint32_t node, WordId w) const {
    const std::uint64_t key = (std::uint64_t{node} << 32) | w;
    const std::size_t mask = edges_.size() - 1;
    for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
        if (edges_[i].key == key) return edges_[i].value;
        if (edges_[i].key == kEmpty) return 0;  // the root is nobody's child
    }
}

void Graph::grow() {
    std::vector<Slot> old(edges_.size() * 2, Slot{kEmpty, 0});
    old.swap(edges_);
    const std::size_t mask = edges_.size() - 1;
    for (const Slot& s : old) {
        if (s.key == kEmpty) continue;
        std::size_t i = mix(s.key) & mask;
        while (edges_[i].key != kEmpty) i = (i + 1) & mask;
        edges_[i] = s;
    }
}

std::uint32_t Graph::add_child(std::uint32_t node, WordId w) {
    if (std::uint32_t c = child(node, w)) return c;
    if ((edge_count_ + 1) * 10 > edges_.size() * 7) grow();
    const std::uint64_t key = (std::uint64_t{node} << 32) | w;
    const std::size_t mask = edges_.size() - 1;
    std::size_t i = mix(key) & mask;
    while (edges_[i].key != kEmpty) i = (i + 1) & mask;
    const auto made = static_cast<std::uint32_t>(templates_.size());
    edges_[i] = Slot{key, made};
    ++edge_count_;
    templates_.push_back(kNoTemplate);
    return made;
}

std::uint32_t Graph::add(const std::vector<WordId>& path, std::uint32_t templ) {
    std::uint32_t node = 0;
    for (WordId w : path) node = add_child(node, w);
    const std::uint32_t before = templates_[node];
    templates_[node] = templ;
    return before;
}

std::size_t Graph::memory_bytes() const {
    std::size_t words = 0;
    for (const auto& [w, id] : words_) words += w.capacity() + 48;
    return edges_.capacity() * sizeof(Slot) + templates_.capacity() * sizeof(std::uint32_t) + words;
}

// A depth-first search over an explicit stack, so that no input can deepen
// the call stack. A (node, position) pair that failed once fails again, so
// it is remembered and never searched twice: the work is bounded by the
// nodes times the positions, whatever the wildcards.
bool Graph::match(const std::vector<WordId>& path, MatchResult& out, std::size_t& steps_left, bool& exhausted) const {
    exhausted = false;
    struct Frame {
        std::uint32_t node, pos;
        std::uint8_t stage;           // next thing to try: 0 '_', 1 word, 2 '*', 3 give up
        std::uint32_t wild = 0;       // the wildcard child being stretched
        std::uint32_t wild_end = 0;   // where its current stretch ends
    };
    const auto n = static_cast<std::uint32_t>(path.size());
    std::unordered_set<std::uint64_t> failed;
    std::vector<Frame> stack;
    stack.push_back(Frame{0, 0, 0});
    bool found = false;

    // Pushes the child reached by stretching the top frame's wildcard one
    // more word; false when it cannot stretch (a mark or the end).
    auto stretch = [&](Frame& f) {
        if (f.wild_end >= n || path[f.wild_end] == kThatMark || path[f.wild_end] == kTopicMark) return false;
        ++f.wild_end;
        stack.push_back(Frame{f.wild, f.wild_end, 0});
        return true;
    };

    while (!stack.empty()) {
        if (steps_left == 0) {
            exhausted = true;
            return false;
        }
        --steps_left;
        Frame& f = stack.back();
        if (f.stage == 0 && f.wild == 0) {
            if (f.pos == n) {
                if (templates_[f.node] != kNoTemplate) {
                    found = true;
                    break;
                }
                stack.pop_back();
                continue;
            }
            if (failed.count((std::uint64_t{f.node} << 32) | f.pos)) {
                stack.pop_back();
                continue;
            }
        }
        // A wildcard being stretched: its last try failed, try one word more.
        if (f.wild != 0) {
            if (stretch(f)) continue;
            f.wild = 0;
        }
        if (f.stage == 0) {
            f.stage = 1;
            if (std::uint32_t c = child(f.node, kUnderscore)) {
                f.wild = c;
                f.wild_end = f.pos;
                if (stretch(f)) continue;
                f.wild = 0;
            }
        }
        if (f.stage == 1) {
            f.stage = 2;
            if (std::uint32_t c = child(f.node, path[f.pos])) {
                stack.push_back(Frame{c, f.pos + 1, 0});
                continue;
            }
        }
        if (f.stage == 2) {
            f.stage = 3;
            if (std::uint32_t c = child(f.node, kStar)) {
                f.wild = c;
                f.wild_end = f.pos;
                if (stretch(f)) continue;
                f.wild = 0;
            }
        }
        failed.insert((std::uint64_t{f.node} << 32) | f.pos);
        stack.pop_back();
    }
    if (!found) return false;
    out.templ = templates_[stack.back().node];
    out.captures.clear();
    // Every frame below the top that is stretching a wildcard holds one capture.
    Part part = Part::Input;
    for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
        const Frame& f = stack[i];
        if (f.wild == 0) continue;
        part = Part::Input;
        for (std::uint32_t p = 0; p < f.pos; ++p)
            if (path[p] == kThatMark) part = Part::That;
            else if (path[p] == kTopicMark) part = Part::Topic;
        out.captures.push_back(Capture{part, f.pos, f.wild_end});
    }
    return true;
}

}  // namespace velwin::standard
