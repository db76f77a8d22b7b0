// A substitution table applied in one pass: at each place the longest rule
// that matches there is replaced, case-insensitively, on word boundaries,
// and a replacement is never searched again.
#include "standard.h"
#include "unicode.h"

namespace velwin::standard {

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
    // The text as compared, with a space either side, one code point for
    // one, and where each code point begins in the text (the last two
    // entries: the end of the text, for the closing space). Kept from call
    // to call: a table is applied to every line.
    thread_local std::u32string cmp;
    thread_local std::vector<std::uint32_t> at;
    cmp.resize(text.size() + 2);
    at.resize(text.size() + 3);
    std::size_t k = 0;
    cmp[k] = U' ';
    at[k++] = 0;
    for (std::size_t pos = 0; pos < text.size(); ++k) {
        at[k] = static_cast<std::uint32_t>(pos);
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            cmp[k] = b >= 'a' && b <= 'z' ? b - 32 : b == '\'' ? U'`' : uni::is_space(b) ? U' ' : b;
            continue;
        }
        char32_t c = uni::next(text, pos);
        if (c == 0x2019) c = '`';
        cmp[k] = uni::is_space(c) ? U' ' : uni::upper(uni::fold(c));
    }
    cmp[k] = U' ';
    at[k] = at[k + 1] = static_cast<std::uint32_t>(text.size());
    cmp.resize(k + 1);
    const std::size_t last = cmp.size() - 1;
    auto original = [&](std::size_t from, std::size_t to) {  // code points [from, to), neither a padding space
        return text.substr(at[from], at[to] - at[from]);
    };

    std::string out;
    out.reserve(text.size() + 16);
    const bool indexed = by_second_.size() == 129;
    for (std::size_t i = 0; i < cmp.size();) {
        if (cmp[i] != U' ') {
            // Every rule begins with a space: copy up to the next one.
            std::size_t j = i + 1;
            while (j < last && cmp[j] != U' ') ++j;
            out += original(i, j);
            i = j;
            continue;
        }
        const Rule* hit = nullptr;
        auto try_rule = [&](const Rule& r) {
            if (cmp.compare(i, r.search.size(), r.search) != 0) return false;
            hit = &r;
            return true;
        };
        if (!indexed) {
            for (const Rule& r : rules)
                if (try_rule(r)) break;
        } else if (i < last) {
            const char32_t second = cmp[i + 1];
            const auto& some = by_second_[second < 128 ? second : 128];
            for (std::uint32_t r : some)
                if (try_rule(rules[r])) break;
        }
        if (!hit) {
            if (i == 0 || i == last) out += ' ';
            else out += original(i, i + 1);
            ++i;
            continue;
        }
        std::string_view repl = hit->replacement;
        std::size_t used = hit->search.size();
        // A space that ends a rule may begin the next one.
        if (used > 1 && hit->search.back() == U' ') {
            --used;
            if (!repl.empty() && repl.back() == ' ') repl.remove_suffix(1);
        }
        out += repl;
        i += used;
    }
    // The padding.
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace velwin::standard
