// An in-memory index over the pattern work file that finds the same winner
// as reading the groups line by line, without reading them.
//
// Lines are indexed in the order the matcher would read them: each letter's
// run (from its group start while lines begin with that letter) and the
// other run (from the other group's start to the end of the file). Lines
// with the same trimmed pattern form one entry; wildcard entries are found
// by the text before and after their wildcard, plain ones by the whole text.
// Lines whose pattern holds a tag (the bot's name) are judged at reply time.
#pragma once

#include "engine_core.h"
#include "file_watch.h"
#include "pattern_line.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velwin {

struct PatternIndexFigures {
    std::size_t lines = 0;          // lines indexed, over all runs
    std::size_t entries = 0;        // distinct patterns, over all runs
    std::size_t judged_lines = 0;   // lines judged at reply time
    std::size_t memory_bytes = 0;   // heap the index holds
    double build_seconds = 0;     // or the time taken to load it
    bool loaded = false;          // taken from the stored index
};

class PatternIndex {
public:
    // Reads the whole file behind `fd` and indexes the runs that start at
    // `starts`; null when the file cannot be read or is larger than this.
    static constexpr long kLargestIndexed = 64L << 20;
    static std::shared_ptr<PatternIndex> build(int fd, const std::array<long, kGroupCount>& starts);

    // Stores the index in `path` (written to a temporary file that is then
    // renamed into place); false when it cannot.
    bool save(const std::string& path) const;
    // The index stored in `path`, when it was made from the file behind `fd`
    // as that file is now and from the same group starts; null otherwise.
    static std::shared_ptr<PatternIndex> load(const std::string& path, int fd,
                                              const std::array<long, kGroupCount>& starts);

    // True while the file behind `fd` is the one indexed (see FileWatch).
    bool current(int fd);
    bool built_from(int fd) const { return watch_.fd() == fd; }

    // The winner for ctx.input, as find_best reports it.
    long find(MatchContext& ctx, std::string& best_pattern) const;

    const PatternIndexFigures& figures() const { return figures_; }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t value = 0;
    };
    // Open addressing; several slots may share a key (collisions are
    // settled by comparing text).
    struct Table {
        std::vector<Slot> slots;
        std::uint64_t mask = 0;
        void reserve(std::size_t n);
        void insert(std::uint64_t key, std::uint32_t value);
        template <class F>
        void for_each(std::uint64_t key, F f) const;
        std::size_t bytes() const { return slots.capacity() * sizeof(Slot); }
    };
    static constexpr std::uint32_t kNone = 0xffffffffu;
    // Marks a suffix length in suffix_lens_ that some suffix of the prefix
    // has without beginning with a space.
    static constexpr std::uint32_t kGluedSuffix = 0x80000000u;

    // Which keys the tables hold, two bits in one word per key: small enough
    // to stay in the processor's cache, so most lookups of a key no table
    // holds (most prefixes and affixes of an input) never reach the tables.
    struct KeyFilter {
        std::vector<std::uint64_t> words;
        std::uint64_t mask = 0;
        void build(std::initializer_list<const Table*> tables);
        static std::uint64_t bits(std::uint64_t key) {
            return (std::uint64_t{1} << (key >> 52 & 63)) | (std::uint64_t{1} << (key >> 58));
        }
        bool may_hold(std::uint64_t key) const {
            const std::uint64_t b = bits(key);
            return (words[(key >> 20) & mask] & b) == b;
        }
        std::size_t bytes() const { return words.capacity() * sizeof(std::uint64_t); }
    };

    struct Entry {  // one distinct pattern of one run
        std::uint32_t text = 0, size = 0;  // into pool_
        std::uint32_t wild = kNone;        // offset of the wildcard
        std::uint8_t run = 0;
        std::uint32_t first_plain = kNone, last_plain = kNone;  // orders of lines without a that-part
        long first_plain_pos = -1, last_plain_pos = -1;
        std::uint32_t that_begin = 0, that_end = 0;  // into thats_
    };
    struct ThatLine {
        std::uint32_t order = 0;
        std::uint32_t text = 0, size = 0;  // the that-pattern, into pool_
        std::uint8_t raw = 0;              // holds the bot's name tag: rewrite and cut at reply time
        long pos = -1;
    };
    struct JudgedLine {  // a line judged at reply time, as the scan does
        std::uint32_t order = 0;
        std::uint32_t text = 0, size = 0;
        // Text before the tag that every input it matches begins with
        // (none when it holds a wildcard).
        std::uint32_t lead = 0, lead_size = 0;
        std::uint8_t name_first = 0;  // the pattern begins with the bot's name
    };
    struct Prefix {  // text before the wildcard shared by some entries of a run
        std::uint32_t text = 0, size = 0;
        std::uint32_t lens_begin = 0, lens_end = 0;  // suffix lengths, ascending, into suffix_lens_ (see kGluedSuffix)
    };
    struct Run {
        std::uint32_t judged_begin = 0, judged_end = 0;
        std::uint32_t longest_prefix = 0;
        std::uint32_t longest_pattern = 0;
        bool reaches_end = false;  // a letter run that ends at the end of the file
        std::vector<bool> prefix_sizes;  // prefix_sizes[k]: some prefix of length k
        std::vector<bool> glued_prefix_sizes;  // ... that does not end with a space
    };

    std::string_view text(std::uint32_t off, std::uint32_t size) const {
        return std::string_view(pool_).substr(off, size);
    }

    std::string pool_;
    std::vector<Entry> entries_;
    std::vector<ThatLine> thats_;
    std::vector<JudgedLine> judged_;
    std::vector<Prefix> prefixes_;
    std::vector<std::uint32_t> suffix_lens_;
    std::array<Run, kGroupCount> runs_{};
    Table by_pattern_;  // (run, whole pattern) -> entry
    Table by_prefix_;   // (run, prefix) -> prefix
    Table by_affixes_;  // (run, prefix, suffix) -> wildcard entry
    KeyFilter filter_;  // of all three tables

    std::uint64_t base_ = 0;  // of the text hashes the tables are keyed by
    std::array<long, kGroupCount> starts_{};
    FileWatch watch_;
    PatternIndexFigures figures_;

    std::size_t held_bytes() const;  // heap the tables and lines hold

    friend class PatternIndexBuilder;
};

// The index of the core's open pattern work file, built on first need and
// rebuilt when the file changed (the letter index is then taken anew too);
// null when no pattern work file is open or it cannot be read. A stored
// index beside the work file (its name with ".idx" for the extension) is
// used when it matches the file, and written after each build. Without
// `check` an index of the same open file is taken as it is (for the
// reductions inside one sentence's answer).
PatternIndex* current_pattern_index(bool check = true);

}  // namespace velwin
