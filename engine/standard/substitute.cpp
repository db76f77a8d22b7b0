// A substitution table applied in one pass: at each place the longest rule
// that matches there is replaced, case-insensitively, on word boundaries,
// and a replacement is never searched again.
#include "standard.h"
#include "unicode.h"

namespace velwin::standard {

namespace {

// The text with a space either side, read a code point at a time in the
// form rules compare (folded, white space as one space, ' as `) without
// making a copy: positions are byte offsets in " " + text + " ".
class Padded {
public:
    explicit Padded(std::string_view text) : text_(text) {}
    std::size_t end() const { return text_.size() + 2; }
    bool is_pad(std::size_t at) const { return at == 0 || at == text_.size() + 1; }
    // The code point at `at` as compared; `at` moves past it.
    char32_t next(std::size_t& at) const {
        if (is_pad(at)) {
            ++at;
            return U' ';
        }
        std::size_t pos = at - 1;
        const auto b = static_cast<unsigned char>(text_[pos]);
        char32_t c;
        if (b < 0x80) {
            ++pos;
            c = b >= 'a' && b <= 'z' ? b - 32 : b == '\'' ? U'`' : uni::is_space(b) ? U' ' : b;
        } else {
            c = uni::next(text_, pos);
            c = c == 0x2019 ? U'`' : uni::is_space(c) ? U' ' : uni::upper(uni::fold(c));
        }
        at = pos + 1;
        return c;
    }
    // Whether `search` is compared equal from `at`; `at` then ends it.
    bool matches(const std::u32string& search, std::size_t& at) const {
        std::size_t p = at;
        for (char32_t want : search) {
            if (p >= end() || next(p) != want) return false;
        }
        at = p;
        return true;
    }

private:
    std::string_view text_;
};

}  // namespace

void SubstitutionTable::index() {
    by_second_.assign(129, {});
    for (std::uint32_t r = 0; r < rules.size(); ++r) {
        const std::u32string& s = rules[r].search;
        const char32_t second = s.size() > 1 ? s[1] : U' ';
        by_second_[second < 128 ? second : 128].push_back(r);
    }
}

std::string SubstitutionTable::apply(std::string_view text) const {
    if (rules.empty()) return std::string(text);
    const Padded padded(text);
    const std::size_t end = padded.end();
    std::string out;
    out.reserve(text.size() + 16);
    const bool indexed = by_second_.size() == 129;
    for (std::size_t at = 0; at < end;) {
        std::size_t after = at;
        if (padded.next(after) != U' ') {
            // Every rule begins with a space: copy up to the next one.
            std::size_t stop = after;
            for (std::size_t p = after; p < end;) {
                // ASCII that is no space, a run at a time.
                while (p <= text.size() && static_cast<unsigned char>(text[p - 1]) < 0x80 &&
                       !uni::is_space(static_cast<unsigned char>(text[p - 1])))
                    ++p;
                stop = p;
                if (p >= end || padded.next(p) == U' ') break;
                stop = p;
            }
            out.append(text.substr(at - 1, stop - at));
            at = stop;
            continue;
        }
        const Rule* hit = nullptr;
        std::size_t hit_end = at;
        auto try_rule = [&](const Rule& r) {
            std::size_t p = at;
            if (!padded.matches(r.search, p)) return false;
            hit = &r;
            hit_end = p;
            return true;
        };
        if (!indexed) {
            for (const Rule& r : rules)
                if (try_rule(r)) break;
        } else if (after < end) {
            std::size_t peek = after;
            const char32_t second = padded.next(peek);
            for (std::uint32_t r : by_second_[second < 128 ? second : 128])
                if (try_rule(rules[r])) break;
        }
        if (!hit) {
            if (padded.is_pad(at)) out += ' ';
            else out.append(text.substr(at - 1, after - at));
            at = after;
            continue;
        }
        std::string_view repl = hit->replacement;
        // A space that ends a rule may begin the next one.
        if (hit->search.size() > 1 && hit->search.back() == U' ') {
            // Step back over that space: the pad or one white-space code point.
            std::size_t back = hit_end - 1;
            while (back > 0 && !padded.is_pad(back) &&
                   (static_cast<unsigned char>(text[back - 1]) & 0xC0) == 0x80)
                --back;
            hit_end = back;
            if (!repl.empty() && repl.back() == ' ') repl.remove_suffix(1);
        }
        out += repl;
        at = hit_end;
    }
    // The padding.
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace velwin::standard
