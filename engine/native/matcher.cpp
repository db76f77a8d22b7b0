// The one-wildcard matcher and the scan of the pattern work file.
//
// Categories stay on disk: every sentence reads its letter's group and the
// other group straight from the pattern work file through one reusable
// buffer, so memory does not grow with the size of the AIML set.
#include "engine_core.h"
#include "matcher.h"
#include "pattern_line.h"
#include "file_watch.h"
#include "pattern_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velwin {

namespace {

// The first of two characters in [p, e), or e; sixteen bytes a step where
// the processor has them.
inline const char* find_either(const char* p, const char* e, char a, char b) {
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    for (; e - p >= 16; p += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)));
        if (m) return p + __builtin_ctz(static_cast<unsigned>(m));
    }
#endif
    for (; p < e; ++p)
        if (*p == a || *p == b) return p;
    return e;
}

// Sequential line reader over a file descriptor with pread, so the stdio
// position of the core's stream is never disturbed.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {
        // One buffer for the life of the process; it grows only for a line
        // longer than itself.
        static std::vector<char> shared(64 * 1024);
        buf_ = &shared;
    }

    // `expected_end`, when known, sizes the first read so that a group is
    // read without the bytes after it; reading goes on past it if needed.
    void seek(long pos, long expected_end = -1) {
        file_pos_ = pos < 0 ? 0 : pos;
        begin_ = end_ = 0;
        eof_ = false;
        next_read_ = expected_end > file_pos_ ? static_cast<std::size_t>(expected_end - file_pos_) : kChunk;
    }

    // The next line without its line break and the offset of its first '<'
    // (npos when it has none), found in one walk over the line; false at the
    // end of the file.
    bool next(std::string_view& line, std::size_t& first_tag) {
        for (;;) {
            const char* base = buf_->data();
            if (begin_ < end_) {
                const char* p = base + begin_;
                const char* e = base + end_;
                const char* hit = find_either(p, e, '\n', '<');
                const char* nl = hit;
                first_tag = std::string_view::npos;
                if (hit < e && *hit == '<') {
                    first_tag = static_cast<std::size_t>(hit - p);
                    const void* n = std::memchr(hit, '\n', static_cast<std::size_t>(e - hit));
                    nl = n ? static_cast<const char*>(n) : e;
                }
                if (nl < e) {
                    line = std::string_view(p, static_cast<std::size_t>(nl - p));
                    begin_ = static_cast<std::size_t>(nl - base) + 1;
                    return true;
                }
                if (eof_) {
                    line = std::string_view(p, static_cast<std::size_t>(e - p));
                    begin_ = end_;
                    return true;
                }
            } else if (eof_) {
                return false;
            }
            fill();
        }
    }

    bool next(std::string_view& line) {
        std::size_t ignored;
        return next(line, ignored);
    }

private:
    void fill() {
        std::vector<char>& b = *buf_;
        std::size_t keep = end_ - begin_;
        if (keep && begin_) std::memmove(b.data(), b.data() + begin_, keep);
        begin_ = 0;
        end_ = keep;
        if (end_ == b.size()) b.resize(b.size() * 2);
        const std::size_t want = std::min(b.size() - end_, std::max<std::size_t>(next_read_, 1));
        next_read_ = kChunk;
        for (;;) {
            ssize_t n = ::pread(fd_, b.data() + end_, want, file_pos_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                return;
            }
            end_ += static_cast<std::size_t>(n);
            file_pos_ += n;
            return;
        }
    }

    static constexpr std::size_t kChunk = 64 * 1024;

    int fd_;
    std::vector<char>* buf_;
    std::size_t next_read_ = kChunk;
    std::size_t begin_ = 0, end_ = 0;
    long file_pos_ = 0;
    bool eof_ = true;
};


// Where the group starting at `start` ends at the latest: the next index
// entry after it. Only a read size: a stale index costs another read.
long next_group_start(long start) {
    long next = -1;
    for (long e : core().letter_index)
        if (e > start && (next < 0 || e < next)) next = e;
    return next;
}

}  // namespace


namespace {

// Sentences being answered: reductions inside an answer need not look at
// the work files again.
int answering = 0;

std::string read_template_from_disk(int fd, long pos) {
    std::string line;
    LineReader reader(fd);
    reader.seek(pos, pos + 1024);  // most templates are short
    std::string_view view;
    if (!reader.next(view)) return line;
    std::size_t end = view.find("</template>");
    if (end != std::string_view::npos) view = view.substr(0, end);
    else if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    line.assign(view);
    return line;
}

// Template lines already read, kept while the template work file is
// unchanged and up to a fixed amount of text.
struct TemplateCache {
    FileWatch watch;
    std::unordered_map<long, std::string> lines;
    std::size_t bytes = 0;
    static constexpr std::size_t kBudget = 4 << 20;
};

}  // namespace

std::string read_template_at(long pos) {
    EngineCore& c = core();
    if (!c.templates || pos < 0) return {};
    static TemplateCache cache;
    const int fd = fileno(c.templates.get());
    if ((answering <= 1 || cache.watch.fd() != fd) && !cache.watch.unchanged(fd)) {
        cache.lines.clear();
        cache.bytes = 0;
        if (!cache.watch.record(fd)) {
            cache.watch = FileWatch{};
            return read_template_from_disk(fd, pos);
        }
    }
    if (auto hit = cache.lines.find(pos); hit != cache.lines.end()) return hit->second;
    std::string line = read_template_from_disk(fd, pos);
    if (cache.bytes + line.size() > TemplateCache::kBudget) {
        cache.lines.clear();
        cache.bytes = 0;
    }
    cache.bytes += line.size() + 32;
    cache.lines.emplace(pos, line);
    return line;
}


long find_best_scan(const std::string& input) {
    EngineCore& c = core();
    c.best_pattern.clear();
    bool have_best = false;
    long best_pos = -1;

    if (c.patterns) {
        MatchContext ctx(input);
        std::string cut;  // pattern text of a line that needs rewriting

        const char first = input.empty() ? '\0' : input[0];
        bool letter_mode = first >= 'A' && first <= 'Z';
        LineReader reader(fileno(c.patterns.get()));
        if (letter_mode) {
            const long start = group_start(first);
            reader.seek(start, next_group_start(start));
        } else {
            reader.seek(group_start('*'));
        }

        std::string_view line;
        std::size_t at;  // where the line's first tag starts
        while (reader.next(line, at)) {
            if (letter_mode && (line.empty() || line[0] != first)) {
                letter_mode = false;
                reader.seek(group_start('*'));
                continue;
            }
            const LineVerdict v = examine_line(line, at, ctx, cut);
            if (v.kind == LineVerdict::kSkip) continue;
            if (v.kind == LineVerdict::kStop) {
                c.best_pattern.assign(v.pattern);
                best_pos = v.position;
                have_best = true;
                break;
            }
            if (!have_best || !(v.pattern < std::string_view(c.best_pattern))) {
                c.best_pattern.assign(v.pattern);
                best_pos = v.position;
                have_best = true;
            }
        }
    }

    return have_best ? best_pos : kNoMatch;
}

namespace {
bool scan_only = false;
}  // namespace

void set_scan_only(bool on) { scan_only = on; }

long find_best(const std::string& input) {
    EngineCore& c = core();
    if (PatternIndex* index = scan_only ? nullptr : current_pattern_index(answering <= 1)) {
        MatchContext ctx(input);
        return index->find(ctx, c.best_pattern);
    }
    return find_best_scan(input);
}

std::string answer_sentence(const std::string& input) {
    struct Answering {
        Answering() { ++answering; }
        ~Answering() { --answering; }
    } answering_now;
    CheckRound checks;  // a sentence answered on its own checks its files once
    EngineCore& c = core();
    c.capture.clear();
    c.reply_text.clear();
    const long best = find_best(input);
    std::string result;
    if (best == kNoMatch) {
        error_message("No match for '" + input + "'\n");
    } else {
        wild_match(input, c.best_pattern, true);
        result = read_template_at(best);
    }
    evaluate_template(result);
    c.reply_text = result;
    return result;
}

}  // namespace velwin
