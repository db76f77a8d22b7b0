// How the native matcher judges one pattern line: the one-wildcard match,
// the that-part and the bot's name. Both the line scan and the pattern
// index use these rules; neither is used here.
#include "engine_core.h"
#include "pattern_line.h"

namespace velwin {

namespace {

// False when the pattern's first or last character rules out a match: a
// character that is not a wildcard there must be the input's own.
inline bool may_match(std::string_view input, std::string_view pattern) {
    if (pattern.empty()) return input.empty();
    const char f = pattern.front();
    const char l = pattern.back();
    if (f != '*' && f != '_' && (input.empty() || input.front() != f)) return false;
    if (l != '*' && l != '_' && (input.empty() || input.back() != l)) return false;
    return true;
}

}  // namespace

void replace_each(std::string& text, std::string_view old_text, std::string_view new_text) {
    if (old_text.empty()) return;
    std::size_t p = text.find(old_text);
    while (p != std::string::npos) {
        text.replace(p, old_text.size(), new_text);
        p = text.find(old_text, p + new_text.size());
    }
}

namespace {

// wild_match once the wildcard's place `w` is known (npos: none).
inline bool match_at(std::string_view input, std::string_view pattern, std::size_t w, bool capture) {
    if (pattern.size() == input.size() && pattern == input) return true;
    if (w == std::string_view::npos) return false;
    if (pattern.size() == 1 && pattern[0] == '*') {
        if (capture) core().capture.assign(input);
        return true;
    }
    const std::string_view prefix = pattern.substr(0, w);
    const std::string_view suffix = pattern.substr(w + 1);
    if (!prefix.empty()) {
        if (input.size() < prefix.size() || input[0] != prefix[0] || input.substr(0, prefix.size()) != prefix)
            return false;
        if (suffix.empty()) {
            if (capture) core().capture.assign(input.substr(prefix.size()));
            return true;
        }
    }
    if (input.size() < suffix.size()) return false;
    if (!suffix.empty() && (input.back() != suffix.back() || input.substr(input.size() - suffix.size()) != suffix))
        return false;
    if (capture) {
        const std::size_t start = prefix.size();
        const std::size_t stop = input.size() - suffix.size();
        if (start < stop)
            core().capture.assign(input.substr(start, stop - start));
        else
            core().capture.clear();
    }
    return true;
}

}  // namespace

bool wild_match(std::string_view input, std::string_view pattern, bool capture) {
    std::size_t w = pattern.find('*');
    if (w == std::string_view::npos) w = pattern.find('_');
    return match_at(input, pattern, w, capture);
}

// The number after "<tpos=" up to ">"; -1 when there is none.
long parse_position(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    long value = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (value > 0x7fffffffL) return -1;
        value = value * 10 + (s[i++] - '0');
        any = true;
    }
    if (!any || negative) return -1;
    return value;
}

const std::string& previous_reply_for_that() { return core().previous_reply; }

const std::optional<std::string>& MatchContext::botname() {
    if (!botname_) botname_ = var_get("botname");
    return *botname_;
}

const std::string& MatchContext::that_input() {
    if (!that_input_) {
        // The previous reply stays the same across most matches, the
        // reductions of one reply included: normalised once for all of them.
        static std::string source, normalised;
        static bool have = false;
        const std::string& previous = previous_reply_for_that();
        if (!have || previous != source) {
            source = previous;
            normalised = previous;
            to_upper(normalised);
            keep_word_chars(normalised);
            have = true;
        }
        that_input_ = &normalised;
    }
    return *that_input_;
}

LineVerdict examine_line(std::string_view line, std::size_t at, MatchContext& ctx, std::string& cut) {
    LineVerdict v;
    const std::string& input = ctx.input;
    // Most lines hold no tag before their position: nothing is copied, and
    // the ends of the pattern rule out most lines before matching.
    if (at == std::string_view::npos) return v;
    const std::string_view tag = line.substr(at);
    std::string_view pattern;
    std::string_view position;  // the text after "<tpos="
    bool that_match = false;
    if (tag.starts_with(kTpos)) {
        pattern = trimmed(line.substr(0, at));
        if (!may_match(input, pattern) || !wild_match(input, pattern, false)) return v;
        position = tag.substr(kTpos.size());
    } else {
        std::size_t tp = line.find(kTpos, at);
        if (tp == std::string_view::npos) return v;
        position = line.substr(tp + kTpos.size());
        std::string_view that_pattern;
        if (tag.starts_with(kThat)) {
            // No tag before the that-part: test the pattern first.
            pattern = trimmed(line.substr(0, at));
            if (!may_match(input, pattern) || !wild_match(input, pattern, false)) return v;
            cut.assign(line.substr(at + kThat.size(), tp - at - kThat.size()));
            if (ctx.botname()) replace_each(cut, kBotnameTag, *ctx.botname());
            that_pattern = cut;
            that_match = true;
        } else {
            cut.assign(line.substr(0, tp));
            if (ctx.botname()) replace_each(cut, kBotnameTag, *ctx.botname());
            std::size_t th = cut.find(kThat);
            if (th != std::string::npos) {
                that_pattern = std::string_view(cut).substr(th + kThat.size());
                that_match = true;
            }
            pattern = trimmed(std::string_view(cut).substr(0, th));
            if (!wild_match(input, pattern, false)) return v;
        }
        if (that_match) {
            std::size_t te = that_pattern.find(kThatEnd);
            if (te != std::string_view::npos) that_pattern = that_pattern.substr(0, te);
            if (!wild_match(ctx.that_input(), that_pattern, false)) return v;
        }
    }
    v.kind = (pattern == input || that_match) ? LineVerdict::kStop : LineVerdict::kCandidate;
    v.pattern = pattern;
    v.position = parse_position(position);
    return v;
}

}  // namespace velwin
