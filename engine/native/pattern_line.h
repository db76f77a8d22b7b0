// The rules by which the native matcher judges one line of the pattern work
// file, shared by the line scan (matcher) and the pattern index.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velwin {

inline constexpr std::string_view kTpos = "<tpos=";
inline constexpr std::string_view kThat = "<that>";
inline constexpr std::string_view kThatEnd = "</that>";
inline constexpr std::string_view kBotnameTag = "<getvar name=\"botname\"/>";

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Replaces every occurrence of `old_text` found in the text as it stands;
// inserted text is never searched again, so a value that contains the tag it
// replaces cannot make the replacement run forever.
void replace_each(std::string& text, std::string_view old_text, std::string_view new_text);

// The previous reply as that-parts see it (before normalisation).
const std::string& previous_reply_for_that();

// What matching one sentence needs besides the sentence, fetched once and
// only when a line asks for it.
class MatchContext {
public:
    explicit MatchContext(const std::string& sentence) : input(sentence) {}
    const std::string& input;
    const std::optional<std::string>& botname();
    // The previous reply upper-cased and cut down to word characters.
    const std::string& that_input();

private:
    std::optional<std::optional<std::string>> botname_;
    const std::string* that_input_ = nullptr;
};

// One pattern line judged the way the scan judges it. `first_tag` is the
// offset of the line's first '<' (npos: none); `cut` is scratch space the
// verdict's pattern may point into.
struct LineVerdict {
    enum Kind { kSkip, kCandidate, kStop } kind = kSkip;
    std::string_view pattern;
    long position = -1;
};
LineVerdict examine_line(std::string_view line, std::size_t first_tag, MatchContext& ctx, std::string& cut);
long parse_position(std::string_view after_tpos);

// What a search reports when no pattern matches.
inline constexpr long kNoMatch = -2;

}  // namespace velwin
