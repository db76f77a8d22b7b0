// The pattern index: built from the pattern work file's bytes in one pass,
// held in memory, and checked against the file before every match.
#include "pattern_index.h"
#include "hash_mix.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace velwin {

namespace {

// Text hashes: polynomials modulo 2^61 - 1 with a base drawn once per
// process, so hostile text cannot aim at collisions; every hit is still
// confirmed by comparing the text.
constexpr std::uint64_t kMod = (std::uint64_t{1} << 61) - 1;

// Works because 2^61 leaves remainder 1 when divided by kMod, so the bits above the lowest 61 can
// simply be added to them. Both factors must be below kMod: the sum is then below twice kMod and a
// single subtraction brings it back into range.
inline std::uint64_t mulmod(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    std::uint64_t r = static_cast<std::uint64_t>(p & kMod) + static_cast<std::uint64_t>(p >> 61);
    return r >= kMod ? r - kMod : r;
}

// The result lies between 2^20 and kMod - 1, which keeps it a valid factor for mulmod and rules
// out tiny bases such as 0 or 1. Being a function static, it is drawn at the first call and stays
// the same until the process ends.
std::uint64_t hash_base() {
    static const std::uint64_t base = [] {
        std::uint64_t r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device rd;
            r ^= (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
        } catch (const std::exception&) {
            // No entropy source: the clock alone still varies between runs.
        }
        return (r % (kMod - (1u << 20))) + (1u << 20);
    }();
    return base;
}

// Appends one character to a running hash. The added 1 makes a zero byte count: without it the
// text of one zero byte would hash to 0, just like the empty text. h must already be below kMod.
inline std::uint64_t step(std::uint64_t h, std::uint64_t base, char c) {
    h = mulmod(h, base) + static_cast<unsigned char>(c) + 1;
    return h >= kMod ? h - kMod : h;
}

// Hash of `s` read from its start, and read from its end.
std::uint64_t forward_hash(std::string_view s, std::uint64_t b) {
    std::uint64_t h = 0;
    for (char c : s) h = step(h, b, c);
    return h;
}
std::uint64_t backward_hash(std::string_view s, std::uint64_t b) {
    std::uint64_t h = 0;
    for (std::size_t i = s.size(); i-- > 0;) h = step(h, b, s[i]);
    return h;
}

// Key 0 marks a free slot in Table, so a key that happens to come out as 0 is moved to 1.
inline std::uint64_t nonzero(std::uint64_t k) { return k ? k : 1; }

// Run, hash and length all go into the key, so the same pattern text in two runs normally gets two
// keys. A hit must still be checked against the entry's run and text.
inline std::uint64_t pattern_key(int run, std::uint64_t h, std::size_t size) {
    return nonzero(mix(h ^ mix((static_cast<std::uint64_t>(run) << 40) ^ size)));
}
// The shifted run and the extra constant set prefix keys apart from pattern keys. That matters
// because the keys of all three tables go into one filter: the pattern "HI" and the prefix "HI"
// should not look alike there.
inline std::uint64_t prefix_key(int run, std::uint64_t h, std::size_t size) {
    return nonzero(mix(h ^ mix((static_cast<std::uint64_t>(run + 64) << 40) ^ size ^ 0x5bd1e995ULL)));
}
// Builds on the finished prefix key, which already carries the run, so a lookup that has found its
// prefix only has to mix in the hash of the input's ending.
inline std::uint64_t affix_key(std::uint64_t prefix, std::uint64_t suffix_hash, std::size_t size) {
    return nonzero(mix(prefix ^ mix(suffix_hash ^ (static_cast<std::uint64_t>(size) << 61) ^ 0x2545f4914f6cdd1dULL)));
}

}  // namespace

// Counts capacities rather than sizes, since the reserved room is held too. The figure is
// therefore only final after finish() has trimmed the vectors and the filter has been built.
std::size_t PatternIndex::held_bytes() const {
    return pool_.capacity() + entries_.capacity() * sizeof(Entry) + thats_.capacity() * sizeof(ThatLine) +
           judged_.capacity() * sizeof(JudgedLine) + prefixes_.capacity() * sizeof(Prefix) +
           suffix_lens_.capacity() * 4 + by_pattern_.bytes() + by_prefix_.bytes() + by_affixes_.bytes() +
           filter_.bytes();
}

// ---------------------------------------------------------------- table

void PatternIndex::Table::reserve(std::size_t n) {
    // The size stays a power of two so that `key & mask` can replace a division, and at least
    // twice n so that half the slots stay free. For n = 1025 it doubles from 16 up to 4096.
    // Existing contents are thrown away.
    std::size_t size = 16;
    while (size < n * 2) size *= 2;
    slots.assign(size, Slot{});
    mask = size - 1;
}

// Takes the next free slot after the key's home position and does not look for an equal key, so
// one key may hold several values. The table never grows here: the caller must have made room, or
// the search for a free slot would not end.
void PatternIndex::Table::insert(std::uint64_t key, std::uint32_t value) {
    std::uint64_t i = key & mask;
    while (slots[i].key) i = (i + 1) & mask;
    slots[i] = Slot{key, value};
}

// One filter over the keys of several tables, filled once they are complete; a key inserted later
// would be missed. For 10000 keys, n doubles from 64 to 512 words, which is 32768 bits or about
// 3.3 a key.
void PatternIndex::KeyFilter::build(std::initializer_list<const Table*> tables) {
    std::size_t keys = 0;
    for (const Table* t : tables)
        for (const Slot& s : t->slots) keys += s.key != 0;
    // Two and a half to five bits a key: some absent keys pass, but they only
    // cost a probe of the tables, and the filter stays small beside them.
    std::size_t n = 64;
    while (n * 128 < keys * 5) n *= 2;
    words.assign(n, 0);
    mask = n - 1;
    for (const Table* t : tables)
        for (const Slot& s : t->slots)
            if (s.key) words[(s.key >> 20) & mask] |= bits(s.key);
}

// Calls f for each value stored under the key until f returns false. The walk ends at the first
// free slot, which is why slots must never be emptied one by one. Different texts can share a key,
// so f has to compare the text itself.
template <class F>
void PatternIndex::Table::for_each(std::uint64_t key, F f) const {
    if (slots.empty()) return;
    for (std::uint64_t i = key & mask; slots[i].key; i = (i + 1) & mask)
        if (slots[i].key == key && !f(slots[i].value)) return;
}

// ---------------------------------------------------------------- build

class PatternIndexBuilder {
public:
    explicit PatternIndexBuilder(PatternIndex& ix) : ix_(ix) {}

    // Reads one group straight from the file's bytes. A letter run ends before the first line that
    // does not begin with its letter, while the other group goes on to the end of the content. The
    // order number also counts lines that add_line drops; only its comparison within a run
    // matters.
    void add_run(std::string_view content, int run, long start) {
        PatternIndex::Run& r = ix_.runs_[run];
        r.judged_begin = static_cast<std::uint32_t>(ix_.judged_.size());
        const bool letter = run != kOtherGroup;
        std::size_t pos = start < 0 ? 0 : static_cast<std::size_t>(start);
        std::uint32_t order = 0;
        for (;;) {
            if (pos >= content.size()) {
                // When a letter group runs up to the end of the file, the scan stops there and
                // never turns to the other group. This flag lets find() do the same.
                r.reaches_end = letter;
                break;
            }
            const char* p = content.data() + pos;
            const void* nl = std::memchr(p, '\n', content.size() - pos);
            const std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : content.size() - pos;
            const std::string_view line(p, len);
            pos += len + 1;
            if (letter && (line.empty() || line[0] != 'A' + run)) break;
            add_line(run, line, order++);
        }
        r.judged_end = static_cast<std::uint32_t>(ix_.judged_.size());
    }

    // Must run once, after the last add_run: it turns the collected that-lines and patterns into
    // the sorted ranges and tables find() reads. No text is added to the pool here, so the string
    // views taken from it stay valid throughout.
    void finish() {
        // That-lines of one entry side by side, in run order.
        std::stable_sort(thats_.begin(), thats_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        ix_.thats_.reserve(thats_.size());
        for (std::size_t i = 0; i < thats_.size();) {
            PatternIndex::Entry& e = ix_.entries_[thats_[i].first];
            e.that_begin = static_cast<std::uint32_t>(ix_.thats_.size());
            const std::uint32_t id = thats_[i].first;
            for (; i < thats_.size() && thats_[i].first == id; ++i) ix_.thats_.push_back(thats_[i].second);
            e.that_end = static_cast<std::uint32_t>(ix_.thats_.size());
        }
        thats_ = {};

        // Wildcard entries by the text on each side of their wildcard.
        std::size_t wild = 0;
        for (const PatternIndex::Entry& e : ix_.entries_) wild += e.wild != PatternIndex::kNone;
        ix_.by_affixes_.reserve(wild);
        ix_.by_prefix_.reserve(wild);
        // (prefix, suffix length times two, plus one for a suffix that does
        // not begin with a space)
        std::vector<std::pair<std::uint32_t, std::uint32_t>> lens;
        for (std::uint32_t id = 0; id < ix_.entries_.size(); ++id) {
            const PatternIndex::Entry& e = ix_.entries_[id];
            if (e.wild == PatternIndex::kNone) continue;
            const std::string_view pattern = ix_.text(e.text, e.size);
            const std::string_view prefix = pattern.substr(0, e.wild);
            const std::string_view suffix = pattern.substr(e.wild + 1);
            const std::uint64_t pk = prefix_key(e.run, forward_hash(prefix, ix_.base_), prefix.size());
            std::uint32_t found = PatternIndex::kNone;
            // A prefix is shared by the patterns of a run that begin with it, so "I LIKE *" and "I
            // LIKE * MUCH" use one record. The record points into the text of the first such entry
            // and has no run of its own, hence the comparison with prefix_run_.
            ix_.by_prefix_.for_each(pk, [&](std::uint32_t v) {
                const PatternIndex::Prefix& p = ix_.prefixes_[v];
                if (ix_.text(p.text, p.size) == prefix && prefix_run_[v] == e.run) {
                    found = v;
                    return false;
                }
                return true;
            });
            if (found == PatternIndex::kNone) {
                found = static_cast<std::uint32_t>(ix_.prefixes_.size());
                ix_.prefixes_.push_back({e.text, e.wild, 0, 0});
                prefix_run_.push_back(e.run);
                ix_.by_prefix_.insert(pk, found);
            }
            const bool glued_suffix = !suffix.empty() && suffix.front() != ' ';
            // Doubling the length leaves the lowest bit for the glued mark and still sorts by
            // length. The suffix " YOU" gives 8 and "S ME" gives 9, both of length 4.
            lens.emplace_back(found, static_cast<std::uint32_t>(suffix.size() * 2 + glued_suffix));
            ix_.by_affixes_.insert(affix_key(pk, backward_hash(suffix, ix_.base_), suffix.size()), id);
            PatternIndex::Run& r = ix_.runs_[e.run];
            r.longest_prefix = std::max(r.longest_prefix, e.wild);
            if (r.prefix_sizes.size() <= e.wild) {
                r.prefix_sizes.resize(e.wild + 1);
                r.glued_prefix_sizes.resize(e.wild + 1);
            }
            r.prefix_sizes[e.wild] = true;
            if (!prefix.empty() && prefix.back() != ' ') r.glued_prefix_sizes[e.wild] = true;
        }
        std::sort(lens.begin(), lens.end());
        lens.erase(std::unique(lens.begin(), lens.end()), lens.end());
        ix_.suffix_lens_.reserve(lens.size());
        for (std::size_t i = 0; i < lens.size();) {
            PatternIndex::Prefix& p = ix_.prefixes_[lens[i].first];
            p.lens_begin = static_cast<std::uint32_t>(ix_.suffix_lens_.size());
            const std::uint32_t id = lens[i].first;
            for (; i < lens.size() && lens[i].first == id; ++i) {
                const std::uint32_t size = lens[i].second / 2;
                const std::uint32_t glued = lens[i].second % 2 ? PatternIndex::kGluedSuffix : 0;
                // The two forms of one length are neighbours after sorting and become one element,
                // flagged if either was glued. The test on lens_begin keeps the merge from
                // touching the last length of the previous prefix. Lengths end up ascending within
                // a prefix, which find() relies on to stop early.
                if (p.lens_begin < ix_.suffix_lens_.size() && (ix_.suffix_lens_.back() & ~PatternIndex::kGluedSuffix) == size)
                    ix_.suffix_lens_.back() |= glued;
                else
                    ix_.suffix_lens_.push_back(size | glued);
            }
            p.lens_end = static_cast<std::uint32_t>(ix_.suffix_lens_.size());
        }

        ix_.pool_.shrink_to_fit();
        ix_.entries_.shrink_to_fit();
        ix_.judged_.shrink_to_fit();
        ix_.prefixes_.shrink_to_fit();
    }

private:
    // Mirrors how the scan takes a line apart; see examine_line.
    void add_line(int run, std::string_view line, std::uint32_t order) {
        // Four cases: a line without a tag or without a template position is dropped, a plain line
        // updates its entry, a line with another tag in its pattern is stored complete, and a
        // that-line is collected for finish().
        const std::size_t at = line.find('<');
        if (at == std::string_view::npos) return;
        const std::string_view tag = line.substr(at);
        ++ix_.figures_.lines;
        if (tag.starts_with(kTpos)) {
            Entry& e = entry(run, trimmed(line.substr(0, at)));
            const long pos = parse_position(tag.substr(kTpos.size()));
            if (e.first_plain == PatternIndex::kNone) {
                e.first_plain = order;
                e.first_plain_pos = pos;
            }
            e.last_plain = order;
            e.last_plain_pos = pos;
            return;
        }
        const std::size_t tp = line.find(kTpos, at);
        if (tp == std::string_view::npos) {
            --ix_.figures_.lines;
            return;
        }
        if (!tag.starts_with(kThat)) {
            // A tag inside the pattern (the bot's name): judged at reply time.
            // The pattern begins with the text before the tag; without a
            // wildcard in it, no input that lacks it at its start can match.
            const std::string_view lead = trimmed(line.substr(0, at));
            PatternIndex::JudgedLine j{order, add_text(line), static_cast<std::uint32_t>(line.size()), 0, 0, false};
            j.name_first = lead.empty() && trimmed(line).starts_with(kBotnameTag);
            if (lead.find_first_of("*_") == std::string_view::npos) {
                // The lead is a piece of the line just copied to the pool, so its distance from
                // the line's start gives its pool offset and no second copy is needed. With a
                // wildcard in the lead, lead_size stays 0 and the line is not filtered by its
                // beginning.
                j.lead = j.text + static_cast<std::uint32_t>(lead.data() - line.data());
                j.lead_size = static_cast<std::uint32_t>(lead.size());
            }
            ix_.judged_.push_back(j);
            return;
        }
        const std::uint32_t id = entry_id(run, trimmed(line.substr(0, at)));
        std::string_view that = line.substr(at + kThat.size(), tp - at - kThat.size());
        PatternIndex::ThatLine t;
        t.order = order;
        t.pos = parse_position(line.substr(tp + kTpos.size()));
        // With the bot's name in it, the text is stored uncut, because the name is filled in when
        // answering and the end tag is looked for only after that.
        t.raw = that.find(kBotnameTag) != std::string_view::npos;
        if (!t.raw) {
            const std::size_t te = that.find(kThatEnd);
            if (te != std::string_view::npos) that = that.substr(0, te);
        }
        t.text = add_text(that);
        t.size = static_cast<std::uint32_t>(that.size());
        thats_.emplace_back(id, t);
    }

    using Entry = PatternIndex::Entry;

    // Returns an offset instead of a pointer, as the pool moves while it grows. Offsets fit 32
    // bits only because build() refuses files above its size limit.
    std::uint32_t add_text(std::string_view s) {
        const std::uint32_t off = static_cast<std::uint32_t>(ix_.pool_.size());
        ix_.pool_.append(s);
        return off;
    }

    // The reference holds only until the next new pattern, which may move entries_.
    Entry& entry(int run, std::string_view pattern) { return ix_.entries_[entry_id(run, pattern)]; }

    // Finds the entry for this pattern in this run or creates it, so repeated patterns share one
    // entry and one copy of the text.
    std::uint32_t entry_id(int run, std::string_view pattern) {
        const std::uint64_t key = pattern_key(run, forward_hash(pattern, ix_.base_), pattern.size());
        std::uint32_t found = PatternIndex::kNone;
        ix_.by_pattern_.for_each(key, [&](std::uint32_t v) {
            const Entry& e = ix_.entries_[v];
            if (e.run == run && ix_.text(e.text, e.size) == pattern) {
                found = v;
                return false;
            }
            return true;
        });
        if (found != PatternIndex::kNone) return found;
        found = static_cast<std::uint32_t>(ix_.entries_.size());
        Entry e;
        e.text = add_text(pattern);
        e.size = static_cast<std::uint32_t>(pattern.size());
        e.run = static_cast<std::uint8_t>(run);
        // A '*' is preferred as the wildcard even when a '_' stands before it: in "_ IS *" the
        // wildcard is at 5, and the '_' is then compared as an ordinary character.
        std::size_t w = pattern.find('*');
        if (w == std::string_view::npos) w = pattern.find('_');
        if (w != std::string_view::npos) e.wild = static_cast<std::uint32_t>(w);
        ix_.entries_.push_back(e);
        PatternIndex::Run& r = ix_.runs_[run];
        r.longest_pattern = std::max<std::uint32_t>(r.longest_pattern, e.size);
        // The new entry is already counted, so the table is at most half full after the insertion.
        // The first pattern creates 2048 slots; the 1025th makes 2050 exceed that and the table
        // grows to 8192.
        if (ix_.entries_.size() * 2 > ix_.by_pattern_.slots.size()) grow_patterns();
        ix_.by_pattern_.insert(key, found);
        return found;
    }

    void grow_patterns() {
        PatternIndex::Table bigger;
        bigger.reserve(std::max<std::size_t>(1024, ix_.entries_.size() * 2));
        for (const PatternIndex::Slot& s : ix_.by_pattern_.slots)
            if (s.key) bigger.insert(s.key, s.value);
        ix_.by_pattern_ = std::move(bigger);
    }

    PatternIndex& ix_;
    // That-lines paired with their entry's number, in reading order until finish() groups them.
    // The stable sort there depends on that order.
    std::vector<std::pair<std::uint32_t, PatternIndex::ThatLine>> thats_;
    std::vector<std::uint8_t> prefix_run_;
};

// Returns null when the file cannot be read or is too large, and find_best then falls back to the
// scan. The starts must belong to the file's present contents, since add_run takes them as they
// are.
std::shared_ptr<PatternIndex> PatternIndex::build(int fd, const std::array<long, kGroupCount>& starts) {
    const auto t0 = std::chrono::steady_clock::now();
    // Offsets are 32-bit, and the index takes a few times the file's size:
    // larger files are read line by line instead.
    struct stat st{};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size > kLargestIndexed) return nullptr;
    auto ix = std::make_shared<PatternIndex>();
    ix->base_ = hash_base();
    ix->starts_ = starts;
    std::string content;
    // The size is tested again on the bytes actually read, as the file may have grown since fstat.
    if (!ix->watch_.read(fd, content) || content.size() > static_cast<std::size_t>(kLargestIndexed)) return nullptr;
    ix->pool_.reserve(content.size() / 2);
    {
        PatternIndexBuilder builder(*ix);
        for (int run = 0; run < kGroupCount; ++run) builder.add_run(content, run, starts[run]);
        builder.finish();
    }
    ix->filter_.build({&ix->by_pattern_, &ix->by_prefix_, &ix->by_affixes_});
    PatternIndexFigures& f = ix->figures_;
    f.entries = ix->entries_.size();
    f.judged_lines = ix->judged_.size();
    f.memory_bytes = ix->held_bytes();
    f.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ix;
}

bool PatternIndex::current(int fd) { return watch_.unchanged(fd); }

// ---------------------------------------------------------------- find

namespace {

// The best line so far. Its pattern is only a view, into the index's pool or into a string local
// to find(), so it must be copied out before find() returns.
struct Pick {
    bool have = false;
    int rank = 0;  // 0: the letter run, 1: the other run after it
    std::uint32_t order = 0;
    std::string_view pattern;
    long pos = -1;
    bool before(int r, std::uint32_t o) const { return rank < r || (rank == r && order < o); }
};

}  // namespace

// Gives the scan's answer without reading every line. A stop is a line at which the scan would
// end, and the earliest one wins; without a stop, the top candidate with the greatest pattern text
// wins.
long PatternIndex::find(MatchContext& ctx, std::string& best_pattern) const {
    const std::string& in = ctx.input;
    const std::size_t n = in.size();
    int order_of_runs[2];
    int runs = 0;
    const char first = n ? in[0] : '\0';
    if (first >= 'A' && first <= 'Z') {
        order_of_runs[runs++] = first - 'A';
        if (!runs_[first - 'A'].reaches_end) order_of_runs[runs++] = kOtherGroup;
    } else {
        order_of_runs[runs++] = kOtherGroup;
    }

    // Hashes of the input's beginnings and endings, as far as any pattern reaches.
    std::size_t reach = 0;
    for (int i = 0; i < runs; ++i) reach = std::max<std::size_t>(reach, runs_[order_of_runs[i]].longest_pattern);
    // No lookup needs more than this: a pattern longer than the input is never looked up as an
    // exact match, and a prefix or suffix is shorter than its pattern.
    reach = std::min(reach, n);
    static std::vector<std::uint64_t> fwd, bwd;
    fwd.resize(reach + 1);
    bwd.resize(reach + 1);
    const std::uint64_t b = base_;
    fwd[0] = bwd[0] = 0;
    for (std::size_t k = 0; k < reach; ++k) {
        // fwd[k] covers the first k characters and bwd[k] the last k read backwards, matching
        // forward_hash and backward_hash. For "HI YOU", bwd[3] equals backward_hash("YOU"). The
        // base must be the one this index's keys were made with.
        fwd[k + 1] = step(fwd[k], b, in[k]);
        bwd[k + 1] = step(bwd[k], b, in[n - 1 - k]);
    }

    Pick stop, top;
    std::string stop_text, top_text;  // for patterns judged at reply time
    std::string cut;

    // Follows the scan's rule that a candidate is replaced unless the new pattern is smaller, so
    // equal text goes to the later line. For "HELLO THERE", "HELLO T*" beats "HELLO *" because 'T'
    // sorts after '*'.
    auto offer_top = [&](std::string_view pattern, int rank, std::uint32_t order, long pos) {
        if (top.have) {
            const int c = pattern.compare(top.pattern);
            if (c < 0 || (c == 0 && !top.before(rank, order))) return false;
        }
        top = Pick{true, rank, order, pattern, pos};
        return true;
    };
    auto offer_stop = [&](std::string_view pattern, int rank, std::uint32_t order, long pos) {
        if (stop.have && !(rank == stop.rank ? order < stop.order : rank < stop.rank)) return false;
        stop = Pick{true, rank, order, pattern, pos};
        return true;
    };

    std::string that_scratch;
    auto that_matches = [&](const ThatLine& t) {
        std::string_view pattern = text(t.text, t.size);
        if (t.raw) {
            that_scratch.assign(pattern);
            if (ctx.botname()) replace_each(that_scratch, kBotnameTag, *ctx.botname());
            pattern = that_scratch;
            const std::size_t te = pattern.find(kThatEnd);
            if (te != std::string_view::npos) pattern = pattern.substr(0, te);
        }
        return wild_match(ctx.that_input(), pattern, false);
    };

    // A stop in the letter run ends the loop, as the scan would never have reached the other
    // group. Within the body, any stop therefore belongs to the current run and its order can be
    // compared directly.
    for (int i = 0; i < runs && !stop.have; ++i) {
        const int run = order_of_runs[i];
        const int rank = i;
        const Run& r = runs_[run];

        auto consider = [&](std::uint32_t id, bool exact) {
            const Entry& e = entries_[id];
            const std::string_view pattern = text(e.text, e.size);
            // Only lines before the current stop can still matter, so the limit shrinks as stops
            // are found. The that-lines are in run order, so the loop can end at the first one
            // past the limit or the first that matches.
            std::uint32_t limit = stop.have ? stop.order : kNone;
            if (exact && e.first_plain != kNone && e.first_plain < limit) {
                offer_stop(pattern, rank, e.first_plain, e.first_plain_pos);
                limit = e.first_plain;
            }
            for (std::uint32_t t = e.that_begin; t < e.that_end && thats_[t].order < limit; ++t) {
                if (that_matches(thats_[t])) {
                    offer_stop(pattern, rank, thats_[t].order, thats_[t].pos);
                    break;
                }
            }
            if (!exact && e.last_plain != kNone) offer_top(pattern, rank, e.last_plain, e.last_plain_pos);
        };

        // The pattern that is the input itself.
        if (n <= r.longest_pattern && filter_.may_hold(pattern_key(run, fwd[n], n))) {
            by_pattern_.for_each(pattern_key(run, fwd[n], n), [&](std::uint32_t id) {
                const Entry& e = entries_[id];
                // Wildcard entries are left out here: they come up through their prefix and suffix
                // below, where `pattern == in` recognises an input such as "HI *" that is itself
                // the pattern.
                if (e.run == run && e.wild == kNone && text(e.text, e.size) == in) consider(id, true);
                return true;
            });
        }

        // Wildcard patterns whose two sides begin and end the input.
        const std::size_t prefixes = std::min<std::size_t>(r.longest_prefix, n);
        for (std::size_t k = 0; k <= prefixes && k < r.prefix_sizes.size(); ++k) {
            if (!r.prefix_sizes[k]) continue;
            // Most prefixes end with a space: only the input's word ends need looking up.
            if (k > 0 && in[k - 1] != ' ' && !r.glued_prefix_sizes[k]) continue;
            const std::uint64_t pk = prefix_key(run, fwd[k], k);
            if (!filter_.may_hold(pk)) continue;
            const std::string_view head = std::string_view(in).substr(0, k);
            by_prefix_.for_each(pk, [&](std::uint32_t pid) {
                const Prefix& p = prefixes_[pid];
                if (p.size != k || text(p.text, p.size) != head) return true;
                for (std::uint32_t l = p.lens_begin; l < p.lens_end; ++l) {
                    const std::uint32_t len = suffix_lens_[l];
                    const std::size_t s = len & ~kGluedSuffix;
                    // Lengths ascend within a prefix, so the remaining ones are too long as well.
                    if (s > n) break;
                    // An unflagged length has only suffixes that begin with a space, so the input
                    // must have a space at that place; otherwise the lookup is spared.
                    if (s > 0 && !(len & kGluedSuffix) && in[n - s] != ' ') continue;
                    const std::uint64_t ak = affix_key(pk, bwd[s], s);
                    if (!filter_.may_hold(ak)) continue;
                    const std::string_view tail = std::string_view(in).substr(n - s);
                    by_affixes_.for_each(ak, [&](std::uint32_t id) {
                        const Entry& e = entries_[id];
                        if (e.run != run || e.wild != k) return true;
                        const std::string_view pattern = text(e.text, e.size);
                        if (pattern.substr(0, k) != head || pattern.substr(k + 1) != tail) return true;
                        consider(id, pattern == in);
                        return true;
                    });
                }
                // Each prefix is stored once per run, so the search ends with the one that
                // matched.
                return false;
            });
        }

        // Lines with a tag in their pattern, judged as the scan judges them,
        // once what their pattern must begin with is at the input's start.
        std::string_view name_lead;  // what a pattern that begins with the bot's name begins with
        bool name_lead_known = false;
        for (std::uint32_t j = r.judged_begin; j < r.judged_end; ++j) {
            const JudgedLine& line = judged_[j];
            // These lines are in run order, so none from here on can come before the stop. A line
            // that gets past this test is earlier than any stop, which is why the stop below is
            // assigned without a comparison.
            if (stop.have && stop.order <= line.order) break;
            if (line.lead_size && !std::string_view(in).starts_with(text(line.lead, line.lead_size))) continue;
            if (line.name_first) {
                if (!name_lead_known) {
                    name_lead_known = true;
                    if (!ctx.botname()) {
                        // Without a name the tag stays in the pattern as plain text, so the input
                        // would have to begin with the tag itself.
                        name_lead = kBotnameTag;
                    } else {
                        const std::string_view name = trimmed(*ctx.botname());
                        // A name with a wildcard or a tag in it does not fix how the pattern
                        // begins. The lead then stays empty and each such line is judged in full.
                        if (name.find_first_of("*_<") == std::string_view::npos) name_lead = name;
                    }
                }
                if (!name_lead.empty() && !std::string_view(in).starts_with(name_lead)) continue;
            }
            const std::string_view view = text(line.text, line.size);
            const LineVerdict v = examine_line(view, view.find('<'), ctx, cut);
            if (v.kind == LineVerdict::kStop) {
                stop_text.assign(v.pattern);
                stop = Pick{true, rank, line.order, stop_text, v.position};
            } else if (v.kind == LineVerdict::kCandidate) {
                std::string copy(v.pattern);
                if (offer_top(copy, rank, line.order, v.position)) {
                    // top_text may be overwritten only after the comparison, since the previous
                    // top can be a view into it. The view is then set again because moving a short
                    // string can place its characters elsewhere.
                    top_text = std::move(copy);
                    top.pattern = top_text;
                }
            }
        }
    }

    const Pick& won = stop.have ? stop : top;
    if (!won.have) {
        best_pattern.clear();
        return kNoMatch;
    }
    best_pattern.assign(won.pattern);
    return won.pos;
}

// ---------------------------------------------------------------- the core's index

namespace {

// Where the index of the open pattern work file is stored: beside it, with
// ".idx" for its extension. Found through the open file, so a change of the
// current folder does not matter; empty when it has no usable name.
std::string stored_index_path(int fd) {
    // Uses Linux's /proc links. Pipes and the like do not give a path beginning with '/', and a
    // removed file's link ends in " (deleted)"; both give the empty path, and the index is then
    // neither loaded nor saved.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    std::string path = std::filesystem::read_symlink(link, ec).string();
    if (ec || path.empty() || path[0] != '/' || path.ends_with(" (deleted)")) return {};
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // Only a dot inside the file name, and not its first character, starts an extension.
    // "/a/work.dat" becomes "/a/work.idx", "/a.b/work" becomes "/a.b/work.idx" and "/a/.work"
    // becomes "/a/.work.idx".
    if (dot != std::string::npos && dot > slash + 1) path.erase(dot);
    path += ".idx";
    return path;
}

}  // namespace

// Returns the index for the open pattern file, rebuilding it when the file has changed, or null
// when there is none to use. With `check` false, as for reductions inside an answer, an index
// built from this descriptor is used without looking at the file again. The core owns the result,
// and a later call may replace it.
PatternIndex* current_pattern_index(bool check) {
    EngineCore& c = core();
    if (!c.patterns) {
        c.pattern_index.reset();
        return nullptr;
    }
    const int fd = fileno(c.patterns.get());
    if (c.pattern_index && ((!check && c.pattern_index->built_from(fd)) || c.pattern_index->current(fd)))
        return c.pattern_index.get();
    // A changed file needs its group starts found again; the first build
    // after start-up uses the ones start-up left, and may find them stored.
    const bool changed = c.pattern_index != nullptr;
    if (changed) index_work_files();
    c.pattern_index.reset();
    const std::string stored = stored_index_path(fd);
    // A stored index is tried only for the first build; after a change a new one is built and
    // saved under the same path.
    if (!changed && !stored.empty()) c.pattern_index = PatternIndex::load(stored, fd, c.letter_index);
    if (!c.pattern_index) {
        c.pattern_index = PatternIndex::build(fd, c.letter_index);
        if (c.pattern_index && !stored.empty()) c.pattern_index->save(stored);
    }
    return c.pattern_index.get();
}

}  // namespace velwin
