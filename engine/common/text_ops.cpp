// Shared text operations and file helpers of the engine core.
#include "engine_core.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdio.h>
#include <sys/stat.h>
#include <vector>

namespace velwin {

void FileCloser::operator()(std::FILE* f) const noexcept {
    if (f) std::fclose(f);
}

std::string native_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

File open_file(const std::string& path, const char* mode) {
    if (path.empty()) return nullptr;
    File f(std::fopen(native_path(path).c_str(), mode));
    // A folder opens for reading here but is never a usable file.
    struct stat st {};
    if (f && ::fstat(fileno(f.get()), &st) == 0 && S_ISDIR(st.st_mode)) f.reset();
    return f;
}

bool path_exists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(native_path(path).c_str(), &st) == 0;
}

bool read_line(std::FILE* f, std::string& line, std::size_t* raw_bytes) {
    line.clear();
    if (raw_bytes) *raw_bytes = 0;
    if (!f) return false;
    // getline keeps no limit on the line length; its buffer is reused.
    struct Buffer {
        char* data = nullptr;
        std::size_t cap = 0;
        ~Buffer() { std::free(data); }
    };
    thread_local Buffer buf;
    ssize_t n = ::getline(&buf.data, &buf.cap, f);
    if (n <= 0) return false;
    if (raw_bytes) *raw_bytes = static_cast<std::size_t>(n);
    line.assign(buf.data, static_cast<std::size_t>(n));
    if (n >= 2 && line[n - 1] == '\n' && line[n - 2] == '\r') line.erase(n - 2, 1);
    return true;
}

bool replace_first(std::string& text, std::string_view old_text, std::string_view new_text) {
    if (old_text.empty()) return false;
    std::size_t p = text.find(old_text);
    if (p == std::string::npos) return false;
    text.replace(p, old_text.size(), new_text);
    return true;
}

void replace_all(std::string& text, std::string_view old_text, std::string_view new_text) {
    if (old_text.empty()) return;
    // Most rules find nothing; memmem does not slow down on texts full of
    // the search text's first character, as find does.
    if (!::memmem(text.data(), text.size(), old_text.data(), old_text.size())) return;
    // Repeating replace_first from the start always replaces the match that
    // ends first. Built in one pass: `out` never holds a whole match, so
    // feeding it characters one by one finds the next match where its last
    // character arrives; a replacement goes back into the input, because it
    // may complete a new match with what stands before or after it.
    const std::size_t m = old_text.size();
    std::vector<std::uint32_t> fail(m, 0);  // longest proper border of old_text[0..i]
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && old_text[i] != old_text[k]) k = fail[k - 1];
        if (old_text[i] == old_text[k]) ++k;
        fail[i] = static_cast<std::uint32_t>(k);
    }
    // A rule that keeps recreating itself across its own boundary would grow
    // or shuffle the text without end; stop it once it is far beyond any
    // working size, where repeating replace_first would stand at that moment.
    const std::size_t cap = std::max<std::size_t>(8 * kTextLimit, 8 * text.size());
    const std::size_t feed_cap = 4 * cap;

    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::vector<std::uint32_t> state;  // matched length after each character of out
    state.reserve(text.size() + 1);
    state.push_back(0);
    std::string pending;  // replacements still to feed, last character first
    std::size_t next = 0;  // next character of text to feed
    std::size_t fed = 0;

    for (;;) {
        char c;
        if (!pending.empty()) {
            c = pending.back();
            pending.pop_back();
        } else if (next < text.size()) {
            c = text[next++];
        } else {
            break;
        }
        std::size_t k = state.back();
        while (k > 0 && c != old_text[k]) k = fail[k - 1];
        if (c == old_text[k]) ++k;
        out.push_back(c);
        state.push_back(static_cast<std::uint32_t>(k));
        if (k == m) {
            out.resize(out.size() - m);
            state.resize(state.size() - m);
            pending.append(new_text.rbegin(), new_text.rend());
            if (out.size() + pending.size() + (text.size() - next) > cap) break;
        }
        if (++fed > feed_cap) break;
    }
    out.append(pending.rbegin(), pending.rend());
    out.append(text, next, std::string::npos);
    text.swap(out);
}

void remove_span(std::string& text, std::string_view start, std::string_view end) {
    std::size_t s = text.find(start);
    if (s == std::string::npos) return;
    std::size_t e = text.find(end, s);
    if (e == std::string::npos || e <= s) return;
    std::size_t stop = std::max(e + end.size(), s + start.size());
    text.erase(s, stop - s);
}

std::optional<std::size_t> find_last(std::string_view text, std::string_view s) {
    if (s.empty()) return text.size();
    if (s.size() > text.size()) return std::nullopt;
    // Jumps between places of the first character, as find does forwards,
    // a window at a time (a checked build checks every byte it is given).
    constexpr std::size_t kWindow = 4096;
    std::size_t end = text.size() - s.size() + 1;  // candidates lie before this
    while (end > 0) {
        const std::size_t low = end > kWindow ? end - kWindow : 0;
        const void* hit = ::memrchr(text.data() + low, s[0], end - low);
        if (!hit) {
            end = low;
            continue;
        }
        const std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (text.compare(p, s.size(), s) == 0) return p;
        end = p;
    }
    return std::nullopt;
}

// Branch-free, so the compiler can take many characters a step.
void to_upper(std::string& text) {
    for (char& c : text) c = static_cast<char>(c ^ ((static_cast<unsigned char>(c - 'a') < 26u) << 5));
}

void to_lower(std::string& text) {
    for (char& c : text) c = static_cast<char>(c ^ ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trim(std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    text.erase(e);
    text.erase(0, b);
}

namespace {

struct WordChars {
    bool keep[256] = {};
    constexpr WordChars() {
        for (int c = 'a'; c <= 'z'; ++c) keep[c] = keep[c - 'a' + 'A'] = true;
        for (int c = '0'; c <= '9'; ++c) keep[c] = true;
        keep[static_cast<unsigned char>(' ')] = keep[static_cast<unsigned char>('-')] = true;
    }
};
constexpr WordChars kWordChars;

}  // namespace

// In place: every sentence and previous reply passes through here.
void keep_word_chars(std::string& text) {
    std::size_t kept = 0;
    for (char c : text)
        if (kWordChars.keep[static_cast<unsigned char>(c)]) text[kept++] = c;
    // Of the blanks only the space is kept, so only spaces need trimming.
    std::size_t b = 0;
    while (b < kept && text[b] == ' ') ++b;
    while (kept > b && text[kept - 1] == ' ') --kept;
    text.erase(kept);
    text.erase(0, b);
}

}  // namespace velwin
