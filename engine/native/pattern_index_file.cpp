// The pattern index stored beside the work file, so a start-up on unchanged
// work files need not build it again. The file holds the index's arrays as
// they are in memory; it is a cache for this program on this machine, tied
// to the work file's size and content hash and to the group starts, and it
// is checked in full before use: anything out of bounds rejects it.
#include "pattern_index.h"
#include "stored_sections.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace velwin {

namespace {

constexpr char kMagic[8] = {'V', 'L', 'W', 'N', 'I', 'D', 'X', '1'};
constexpr std::uint32_t kVersion = 4;
// A stored index is a few times its work file, which is at most this size.
constexpr std::uint64_t kLargestStored = 16 * static_cast<std::uint64_t>(PatternIndex::kLargestIndexed);

struct RunRecord {
    std::uint32_t judged_begin, judged_end, longest_prefix, longest_pattern, prefix_bits;
    std::uint32_t reaches_end;
};

struct Header {
    char magic[8];
    std::uint32_t version, header_size, entry_size, that_size, judged_size, prefix_size, slot_size, run_size;
    std::uint64_t pattern_size, pattern_hash, base;
    std::uint64_t payload_hash;  // of everything after the header
    std::int64_t starts[kGroupCount];
    // Element counts of the sections that follow, in this order.
    std::uint64_t pool, entries, thats, judged, prefixes, lens, by_pattern, by_prefix, by_affixes, prefix_bits, filter;
    std::uint64_t lines;
};

bool within(std::uint64_t off, std::uint64_t size, std::uint64_t limit) { return off <= limit && size <= limit - off; }

}  // namespace

bool PatternIndex::save(const std::string& path) const {
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.version = kVersion;
    h.header_size = sizeof(Header);
    h.entry_size = sizeof(Entry);
    h.that_size = sizeof(ThatLine);
    h.judged_size = sizeof(JudgedLine);
    h.prefix_size = sizeof(Prefix);
    h.slot_size = sizeof(Slot);
    h.run_size = sizeof(RunRecord);
    h.pattern_size = watch_.size();
    h.pattern_hash = watch_.hash();
    h.base = base_;
    for (int g = 0; g < kGroupCount; ++g) h.starts[g] = starts_[g];
    h.pool = pool_.size();
    h.entries = entries_.size();
    h.thats = thats_.size();
    h.judged = judged_.size();
    h.prefixes = prefixes_.size();
    h.lens = suffix_lens_.size();
    h.by_pattern = by_pattern_.slots.size();
    h.by_prefix = by_prefix_.slots.size();
    h.by_affixes = by_affixes_.slots.size();
    std::vector<RunRecord> runs(kGroupCount);
    std::vector<std::uint8_t> bits;
    for (int g = 0; g < kGroupCount; ++g) {
        const Run& r = runs_[g];
        runs[g] = RunRecord{r.judged_begin, r.judged_end, r.longest_prefix, r.longest_pattern,
                            static_cast<std::uint32_t>(r.prefix_sizes.size()), r.reaches_end ? 1u : 0u};
        // 1: some prefix of that length; 2: one that does not end with a space.
        for (std::size_t k = 0; k < r.prefix_sizes.size(); ++k)
            bits.push_back(static_cast<std::uint8_t>((r.prefix_sizes[k] ? 1 : 0) |
                                                     (k < r.glued_prefix_sizes.size() && r.glued_prefix_sizes[k] ? 2 : 0)));
    }
    h.prefix_bits = bits.size();
    h.filter = filter_.words.size();
    h.lines = figures_.lines;

    std::string out(reinterpret_cast<const char*>(&h), sizeof h);
    std::uint64_t hash = h.base;  // the hash base is covered too
    put_section(out, hash, pool_);
    put_section(out, hash, entries_);
    put_section(out, hash, thats_);
    put_section(out, hash, judged_);
    put_section(out, hash, prefixes_);
    put_section(out, hash, suffix_lens_);
    put_section(out, hash, by_pattern_.slots);
    put_section(out, hash, by_prefix_.slots);
    put_section(out, hash, by_affixes_.slots);
    put_section(out, hash, runs);
    put_section(out, hash, bits);
    put_section(out, hash, filter_.words);
    h.payload_hash = hash;
    out.replace(0, sizeof h, reinterpret_cast<const char*>(&h), sizeof h);

    return write_replacing(path, out);
}

std::shared_ptr<PatternIndex> PatternIndex::load(const std::string& path, int fd,
                                                 const std::array<long, kGroupCount>& starts) {
    const auto t0 = std::chrono::steady_clock::now();
    SectionReader in;
    Header h;
    if (!in.open(path, kLargestStored) || !in.header(h)) return nullptr;
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion || h.header_size != sizeof(Header) ||
        h.entry_size != sizeof(Entry) || h.that_size != sizeof(ThatLine) || h.judged_size != sizeof(JudgedLine) ||
        h.prefix_size != sizeof(Prefix) || h.slot_size != sizeof(Slot) || h.run_size != sizeof(RunRecord))
        return nullptr;
    for (int g = 0; g < kGroupCount; ++g)
        if (h.starts[g] != starts[g]) return nullptr;

    auto ix = std::make_shared<PatternIndex>();
    // The work file as it is now must be the one the stored index was made of.
    if (!ix->watch_.record(fd, true) || ix->watch_.size() != h.pattern_size || ix->watch_.hash() != h.pattern_hash)
        return nullptr;

    std::vector<RunRecord> runs;
    std::vector<std::uint8_t> bits;
    in.seed(h.base);
    if (!in.take(ix->pool_, h.pool) || !in.take(ix->entries_, h.entries) || !in.take(ix->thats_, h.thats) ||
        !in.take(ix->judged_, h.judged) || !in.take(ix->prefixes_, h.prefixes) || !in.take(ix->suffix_lens_, h.lens) ||
        !in.take(ix->by_pattern_.slots, h.by_pattern) || !in.take(ix->by_prefix_.slots, h.by_prefix) ||
        !in.take(ix->by_affixes_.slots, h.by_affixes) || !in.take(runs, kGroupCount) || !in.take(bits, h.prefix_bits) ||
        !in.take(ix->filter_.words, h.filter) || !in.at_end() || in.hash() != h.payload_hash)
        return nullptr;

    // Every reference must stay inside what it refers to.
    const std::uint64_t pool = ix->pool_.size();
    for (const Entry& e : ix->entries_)
        if (!within(e.text, e.size, pool) || e.run >= kGroupCount || (e.wild != kNone && e.wild >= e.size) ||
            e.that_begin > e.that_end || e.that_end > ix->thats_.size())
            return nullptr;
    for (const ThatLine& t : ix->thats_)
        if (!within(t.text, t.size, pool) || t.raw > 1) return nullptr;
    for (const JudgedLine& j : ix->judged_)
        if (!within(j.text, j.size, pool) || !within(j.lead, j.lead_size, pool) || j.name_first > 1) return nullptr;
    for (const Prefix& p : ix->prefixes_)
        if (!within(p.text, p.size, pool) || p.lens_begin > p.lens_end || p.lens_end > ix->suffix_lens_.size())
            return nullptr;
    auto table_ok = [](Table& t, std::size_t targets) {
        const std::size_t n = t.slots.size();
        if (n == 0) return true;
        if (n < 16 || (n & (n - 1)) != 0) return false;
        std::size_t used = 0;
        for (const Slot& s : t.slots) {
            if (!s.key) continue;
            if (s.value >= targets) return false;
            ++used;
        }
        t.mask = n - 1;
        return used < n;  // an empty slot ends every probe
    };
    if (!table_ok(ix->by_pattern_, ix->entries_.size()) || !table_ok(ix->by_prefix_, ix->prefixes_.size()) ||
        !table_ok(ix->by_affixes_, ix->entries_.size()))
        return nullptr;
    // The filter is stored as built (it must hold every key of the tables,
    // which the payload's hash vouches for); only its shape is checked.
    const std::size_t words = ix->filter_.words.size();
    if (words < 64 || (words & (words - 1)) != 0) return nullptr;
    ix->filter_.mask = words - 1;
    std::size_t bit = 0;
    for (int g = 0; g < kGroupCount; ++g) {
        const RunRecord& r = runs[g];
        if (r.judged_begin > r.judged_end || r.judged_end > ix->judged_.size() || r.prefix_bits > bits.size() - bit)
            return nullptr;
        Run& run = ix->runs_[g];
        run.judged_begin = r.judged_begin;
        run.judged_end = r.judged_end;
        run.longest_prefix = r.longest_prefix;
        run.longest_pattern = r.longest_pattern;
        run.reaches_end = r.reaches_end != 0;
        run.prefix_sizes.resize(r.prefix_bits);
        run.glued_prefix_sizes.resize(r.prefix_bits);
        for (std::uint32_t k = 0; k < r.prefix_bits; ++k, ++bit) {
            if (bits[bit] > 3) return nullptr;
            run.prefix_sizes[k] = bits[bit] & 1;
            run.glued_prefix_sizes[k] = bits[bit] & 2;
        }
    }
    if (bit != bits.size()) return nullptr;

    ix->base_ = h.base;
    ix->starts_ = starts;
    PatternIndexFigures& f = ix->figures_;
    f.lines = static_cast<std::size_t>(h.lines);
    f.entries = ix->entries_.size();
    f.judged_lines = ix->judged_.size();
    f.memory_bytes = ix->held_bytes();
    f.loaded = true;
    f.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ix;
}

}  // namespace velwin
