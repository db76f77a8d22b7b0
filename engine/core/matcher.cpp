// The one-wildcard matcher and the scan of the pattern work file.
//
// Categories stay on disk: every sentence reads its letter's group and the
// other group straight from the pattern work file through one reusable
// buffer, so memory does not grow with the size of the AIML set.
#include "engine_core.h"
#include "matcher.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace velwin {

namespace {

// "MY * IS RED" style patterns stand before the position tag in a line; the tags below are matched
// byte for byte, in exactly this spelling.
constexpr std::string_view kTpos = "<tpos=";
constexpr std::string_view kThat = "<that>";
constexpr std::string_view kThatEnd = "</that>";
constexpr std::string_view kBotnameTag = "<getvar name=\"botname\"/>";

// Sequential line reader over a file descriptor with pread, so the stdio
// position of the core's stream is never disturbed.
class LineReader {
public:
    // All readers share this one buffer, so two of them must not be read in turns. The scan in
    // answer_sentence ends its reader's life before read_template_at makes another.
    explicit LineReader(int fd) : fd_(fd) {
        // One buffer for the life of the process; it grows only for a line
        // longer than itself.
        static std::vector<char> shared(64 * 1024);
        buf_ = &shared;
    }

    void seek(long pos) {
        file_pos_ = pos < 0 ? 0 : pos;
        begin_ = end_ = 0;
        eof_ = false;
    }

    // The next line without its line break; false at the end of the file.
    bool next(std::string_view& line) {
        // Looks for a line break in the unread bytes and calls fill until one turns up or the file
        // ends. The view points into the shared buffer, so it holds only until the next call.
        for (;;) {
            const char* base = buf_->data();
            if (begin_ < end_) {
                const void* nl = std::memchr(base + begin_, '\n', end_ - begin_);
                if (nl) {
                    std::size_t stop = static_cast<const char*>(nl) - base;
                    line = std::string_view(base + begin_, stop - begin_);
                    begin_ = stop + 1;
                    return true;
                }
                // A last line without a line break is still handed out once; begin_ then equals
                // end_ and the following call returns false.
                if (eof_) {
                    line = std::string_view(base + begin_, end_ - begin_);
                    begin_ = end_;
                    return true;
                }
            } else if (eof_) {
                return false;
            }
            fill();
        }
    }

private:
    void fill() {
        std::vector<char>& b = *buf_;
        // The unfinished line moves to the front before reading, so the buffer doubles only when
        // that one line fills it, the first time from 65536 to 131072 bytes.
        std::size_t keep = end_ - begin_;
        if (keep && begin_) std::memmove(b.data(), b.data() + begin_, keep);
        begin_ = 0;
        end_ = keep;
        if (end_ == b.size()) b.resize(b.size() * 2);
        for (;;) {
            ssize_t n = ::pread(fd_, b.data() + end_, b.size() - end_, file_pos_);
            if (n < 0 && errno == EINTR) continue;
            // A read error other than an interrupted call ends the reading just as the end of the
            // file does.
            if (n <= 0) {
                eof_ = true;
                return;
            }
            end_ += static_cast<std::size_t>(n);
            file_pos_ += n;
            return;
        }
    }

    int fd_;
    std::vector<char>* buf_;
    std::size_t begin_ = 0, end_ = 0;
    long file_pos_ = 0;
    // Starts as true, so next yields nothing until seek has been called.
    bool eof_ = true;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The number after "<tpos=" up to ">"; -1 when there is none.
long parse_position(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    long value = 0;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Tested before a further digit is added, which keeps the multiplication from overflowing
        // where long has 64 bits. "120>" stops at ">" and gives 120; "-5>" gives -1.
        if (value > 0x7fffffffL) return -1;
        value = value * 10 + (s[i++] - '0');
        any = true;
    }
    if (!any || negative) return -1;
    return value;
}

}  // namespace

void replace_each(std::string& text, std::string_view old_text, std::string_view new_text) {
    // An empty search text is found at any position, so the loop below would never end.
    if (old_text.empty()) return;
    std::size_t p = text.find(old_text);
    while (p != std::string::npos) {
        text.replace(p, old_text.size(), new_text);
        p = text.find(old_text, p + new_text.size());
    }
}

// Splits the pattern at its first "*", or at its first "_" when it holds no "*"; a further
// wildcard counts as plain text. An exact match returns before the capture is touched, so a caller
// that wants it empty clears it first.
bool wild_match(std::string_view input, std::string_view pattern, bool capture) {
    if (pattern == input) return true;
    std::string& cap = core().capture;
    if (pattern == "*") {
        if (capture) cap.assign(input);
        return true;
    }
    std::size_t w = pattern.find('*');
    if (w == std::string_view::npos) w = pattern.find('_');
    if (w == std::string_view::npos) return false;
    // For "MY * IS RED" against "MY CAR IS RED", w is 3 and the suffix has 7 characters; start is
    // 3, stop is 13 - 7 = 6, and "CAR" is captured.
    std::string_view prefix = pattern.substr(0, w);
    std::string_view suffix = pattern.substr(w + 1);
    if (!prefix.empty()) {
        if (!input.starts_with(prefix)) return false;
        if (suffix.empty()) {
            if (capture) cap.assign(input.substr(prefix.size()));
            return true;
        }
    }
    if (!input.ends_with(suffix)) return false;
    if (capture) {
        std::size_t start = prefix.size();
        std::size_t stop = input.size() - suffix.size();
        if (start < stop)
            cap.assign(input.substr(start, stop - start));
        else
            cap.clear();
    }
    return true;
}

std::string read_template_at(long pos) {
    std::string line;
    EngineCore& c = core();
    if (!c.templates || pos < 0) return line;
    LineReader reader(fileno(c.templates.get()));
    reader.seek(pos);
    std::string_view view;
    if (!reader.next(view)) return line;
    std::size_t end = view.find("</template>");
    if (end != std::string_view::npos) view = view.substr(0, end);
    else if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
    // The view lies in the shared buffer, so the text is copied out before another reader can
    // overwrite it.
    line.assign(view);
    return line;
}

// Scans with comparisons only and fills the capture once the winner is known. With no match an
// error is reported, and the evaluator still runs, on an empty text.
std::string answer_sentence(const std::string& input) {
    EngineCore& c = core();
    c.capture.clear();
    c.reply_text.clear();
    c.best_pattern.clear();

    bool have_best = false;
    long best_pos = -1;

    if (c.patterns) {
        const std::optional<std::string> botname = var_get("botname");
        std::optional<std::string> that_input;  // previous reply, normalised on first need
        std::string cut;                        // pattern text of a line that needs rewriting

        const char first = input.empty() ? '\0' : input[0];
        bool letter_mode = first >= 'A' && first <= 'Z';
        LineReader reader(fileno(c.patterns.get()));
        reader.seek(group_start(letter_mode ? first : '*'));

        std::string_view line;
        while (reader.next(line)) {
            if (letter_mode && (line.empty() || line[0] != first)) {
                // Switched off before the jump, so the jump happens at most once per sentence and
                // later lines are compared whatever their first character.
                letter_mode = false;
                reader.seek(group_start('*'));
                continue;
            }
            // Most lines hold no tag before their position: no copy needed.
            std::string_view pattern;
            bool that_match = false;
            long pos;
            const void* lt = std::memchr(line.data(), '<', line.size());
            if (!lt) continue;
            std::size_t at = static_cast<const char*>(lt) - line.data();
            if (line.substr(at).starts_with(kTpos)) {
                pos = parse_position(line.substr(at + kTpos.size()));
                pattern = line.substr(0, at);
            } else {
                std::size_t tp = line.find(kTpos, at);
                if (tp == std::string_view::npos) continue;
                pos = parse_position(line.substr(tp + kTpos.size()));
                cut.assign(line.substr(0, tp));
                // The name goes in before the search for kThat, so the tag works in the pattern
                // and in the previous-reply condition alike.
                if (botname) replace_each(cut, kBotnameTag, *botname);
                std::size_t th = cut.find(kThat);
                if (th != std::string::npos) {
                    std::string_view rest = std::string_view(cut).substr(th + kThat.size());
                    std::size_t te = rest.find(kThatEnd);
                    if (te != std::string_view::npos) rest = rest.substr(0, te);
                    if (!that_input) {
                        that_input = c.previous_reply;
                        to_upper(*that_input);
                        keep_word_chars(*that_input);
                    }
                    // Compared without capture, so a wildcard in the condition does not change
                    // what the sentence captures. rest is a view into cut, which is why cut is
                    // shortened only afterwards.
                    if (!wild_match(*that_input, rest, false)) continue;
                    that_match = true;
                    cut.resize(th);
                }
                pattern = cut;
            }
            pattern = trimmed(pattern);
            if (!wild_match(input, pattern, false)) continue;
            // An exact pattern, or a line whose previous-reply condition holds, ends the scan at
            // once, even when a greater pattern was found earlier.
            if (pattern == input || that_match) {
                c.best_pattern.assign(pattern);
                best_pos = pos;
                have_best = true;
                break;
            }
            // Otherwise the greatest pattern in character order wins, and a later equal one
            // replaces an earlier one. "*" sorts before the capital letters and "_" after them, so
            // for "HELLO WORLD" the pattern "HELLO *" beats "*", and "_ WORLD" beats both.
            if (!have_best || !(pattern < std::string_view(c.best_pattern))) {
                c.best_pattern.assign(pattern);
                best_pos = pos;
                have_best = true;
            }
        }
    }

    std::string result;
    if (!have_best) {
        error_message("No match for '" + input + "'\n");
    } else {
        wild_match(input, c.best_pattern, true);
        result = read_template_at(best_pos);
    }
    evaluate_template(result);
    c.reply_text = result;
    return result;
}

}  // namespace velwin
