// The template evaluator: one pass per element kind over the whole text.
//
// Text that comes from the user (the capture, the previous reply, person
// results, variable values, reduction answers) is fenced with two private
// marker bytes while the passes run, so that <system> can tell it from what
// the personality wrote and hand it to the command only as plain arguments.
// The markers are gone before the text leaves the evaluator.
#include "engine_core.h"
#include "evaluator.h"
#include "matcher.h"
#include "reply_bounds.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velwin {

namespace {

constexpr char kUserOpen = '\x01';
constexpr char kUserClose = '\x02';

// A pass never handles more elements than a text of working size can hold.
constexpr int kPassLimit = static_cast<int>(kTextLimit);

int srai_depth = 0;
bool srai_tripped = false;
int system_limit_ms = 5000;
std::string current_input;
std::optional<std::time_t> fixed_time;

bool has_markers(std::string_view s) {
    return !s.empty() && (std::memchr(s.data(), kUserOpen, s.size()) || std::memchr(s.data(), kUserClose, s.size()));
}

void strip_markers(std::string& s) {
    if (has_markers(s)) std::erase_if(s, [](char c) { return c == kUserOpen || c == kUserClose; });
}

// Appends `s` fenced as user text; markers inside it are dropped.
void append_user_text(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back(kUserOpen);
    if (!has_markers(s)) {
        out.append(s);
    } else {
        for (char c : s)
            if (c != kUserOpen && c != kUserClose) out.push_back(c);
    }
    out.push_back(kUserClose);
}

std::string user_text(std::string_view s) {
    std::string out;
    append_user_text(out, s);
    return out;
}

std::string plain(std::string_view s) {
    std::string out(s);
    strip_markers(out);
    return out;
}

// How deep in user text a position lies: user text may hold user text.
int depth_at(std::string_view text, std::size_t pos) {
    int depth = 0;
    for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
        if (text[i] == kUserOpen) ++depth;
        else if (text[i] == kUserClose && depth > 0) --depth;
    }
    return depth;
}

// Markers a piece of text closes that it did not open, and opens without
// closing.
struct Unmatched {
    int closes = 0, opens = 0;
};

Unmatched unmatched(std::string_view s) {
    Unmatched u;
    if (!has_markers(s)) return u;
    for (char c : s) {
        if (c == kUserOpen) ++u.opens;
        else if (c == kUserClose) {
            if (u.opens > 0)
                --u.opens;
            else
                ++u.closes;
        }
    }
    return u;
}

// Replaces text[from, to) so that everything after it stays exactly as deep
// in user text as before: an element that began or ended inside user text
// must not move the rest of the text into or out of it.
void splice(std::string& text, std::size_t from, std::size_t to, std::string_view replacement) {
    to = std::min(to, text.size());
    const Unmatched region = unmatched(std::string_view(text).substr(from, to - from));
    const Unmatched own = unmatched(replacement);
    if (region.closes == 0 && region.opens == 0 && own.closes == 0 && own.opens == 0) {
        // The usual case: nothing to balance, so no piece to build.
        if (!reply_fits(text.size() - (to - from) + replacement.size())) return;
        text.replace(from, to - from, replacement);
        return;
    }
    std::string piece(static_cast<std::size_t>(region.closes), kUserClose);
    piece.append(static_cast<std::size_t>(own.closes), kUserOpen);
    piece.append(replacement);
    piece.append(static_cast<std::size_t>(own.opens), kUserClose);
    piece.append(static_cast<std::size_t>(region.opens), kUserOpen);
    if (!reply_fits(text.size() - (to - from) + piece.size())) return;
    text.replace(from, to - from, piece);
}

// Cuts the reply when `content` holds elements of its own kind nested too deep.
bool nested_too_deep(std::string_view content, std::string_view open) {
    int inner = 0;
    for (std::size_t p = content.find(open); p != std::string_view::npos; p = content.find(open, p + open.size()))
        if (++inner >= kNestingLimit) {
            cut_reply(std::string(open) + " nested more than " + std::to_string(kNestingLimit) + " deep");
            return true;
        }
    return false;
}

// Puts the value `make` gives in place of every `tag` found in the text as
// it stands, in one pass; inserted text is not searched again. The value is
// made only when the tag is there.
template <class Make>
void replace_tag(std::string& text, std::string_view tag, Make make) {
    if (!reply_walk(text.size())) return;
    std::size_t count = 0;
    for (std::size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + tag.size())) ++count;
    if (count == 0) return;
    const std::string value = make();
    if (!reply_fits(text.size() - count * tag.size() + count * value.size())) return;
    std::string out;
    out.reserve(text.size() - count * tag.size() + count * value.size());
    std::size_t last = 0;
    for (std::size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, last)) {
        out.append(text, last, p - last);
        out.append(value);
        last = p + tag.size();
    }
    out.append(text, last, std::string::npos);
    text.swap(out);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Runs `handle` on every element open..close, first one first, replacing the
// element by what it returns. An element without its end tag loses its start
// tag and the pass goes on.
template <class Handler>
void element_pass(std::string& text, std::string_view open, std::string_view close, Handler handle) {
    for (int round = 0; round < kPassLimit; ++round) {
        if (!reply_walk(text.size())) return;
        std::size_t p = text.find(open);
        if (p == std::string::npos || !reply_step()) return;
        std::size_t body = p + open.size();
        std::size_t e = text.find(close, body);
        if (e == std::string::npos) {
            splice(text, p, body, "");
            continue;
        }
        std::string content = text.substr(body, e - body);
        if (nested_too_deep(content, open)) return;
        splice(text, p, e + close.size(), handle(content));
    }
}

void person_pass(std::string& text, std::string_view open, std::string_view close, std::FILE* rules) {
    element_pass(text, open, close, [&](std::string& content) {
        strip_markers(content);
        substitute(rules, content);
        to_lower(content);
        return user_text(content);
    });
}

// The value of the quoted attribute after `key` in `text`, if any.
std::optional<std::string_view> attribute(std::string_view text, std::string_view key) {
    std::size_t k = text.find(key);
    if (k == std::string_view::npos) return std::nullopt;
    std::size_t q1 = text.find('"', k + key.size());
    if (q1 == std::string_view::npos) return std::nullopt;
    std::size_t q2 = text.find('"', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    return text.substr(q1 + 1, q2 - q1 - 1);
}

void getvar_pass(std::string& text) {
    constexpr std::string_view open = "<getvar";
    std::size_t from = 0;
    for (int round = 0; round < kPassLimit; ++round) {
        if (!reply_walk(text.size())) return;
        std::size_t p = text.find(open, from);
        if (p == std::string::npos || !reply_step()) return;
        std::size_t end = text.find("/>", p + open.size());
        if (end == std::string::npos) {
            // An unclosed tag runs to its '>' or, without one, to the end.
            std::size_t gt = text.find('>', p + open.size());
            splice(text, p, gt == std::string::npos ? text.size() : gt + 1, "");
            from = p;
            continue;
        }
        std::string_view tag = std::string_view(text).substr(p, end - p);
        std::string value;
        if (tag.size() > 8) {
            std::string_view attrs = tag.substr(8);
            std::optional<std::string_view> name = attribute(attrs, "name");
            if (name) {
                if (const std::string* found = var_find(plain(*name))) {
                    append_user_text(value, *found);
                } else {
                    std::string fallback_text;
                    if (std::size_t d = attrs.find("default"); d != std::string_view::npos)
                        if (auto fallback = attribute(attrs.substr(d), "default")) fallback_text = plain(*fallback);
                    append_user_text(value, fallback_text);
                }
            }
        }
        const std::size_t before = text.size() - (end + 2);
        splice(text, p, end + 2, value);
        from = text.size() - before;
    }
}

void setvar_pass(std::string& text) {
    for (int round = 0; round < kPassLimit; ++round) {
        if (!reply_walk(text.size())) return;
        std::optional<std::size_t> last = find_last(text, "<setvar");
        if (!last || !reply_step()) return;
        std::size_t p = *last;
        std::size_t ns = text.find("name=\"", p);
        std::size_t name_end = ns == std::string::npos ? ns : text.find('"', ns + 6);
        std::size_t gt = ns == std::string::npos ? ns : text.find('>', ns + 6);
        std::size_t close = gt == std::string::npos ? gt : text.find("</setvar>", gt + 1);
        if (name_end == std::string::npos || close == std::string::npos) {
            std::size_t tag_end = text.find('>', p);
            splice(text, p, tag_end == std::string::npos ? text.size() : tag_end + 1, "");
            continue;
        }
        std::string_view raw_name = std::string_view(text).substr(ns + 6, name_end - ns - 6);
        std::string_view raw_value = std::string_view(text).substr(gt + 1, close - gt - 1);
        int kind = var_set(plain(raw_name), plain(raw_value));
        std::string shown(kind == 2 ? raw_value : raw_name);
        splice(text, p, close + 9, shown);
    }
}

std::string srai(std::string& content) {
    if (srai_depth == 0) srai_tripped = false;
    if (srai_depth >= kSraiDepthLimit || srai_tripped) {
        if (!srai_tripped) {
            std::string shown = plain(content);
            if (shown.size() > 80) shown = shown.substr(0, 80) + "...";
            error_message("Reductions nested too deep at '" + shown + "'\n");
        }
        srai_tripped = true;
        return {};
    }
    if (!reply_match()) return {};
    strip_markers(content);
    to_upper(content);
    ++srai_depth;
    std::string answer;
    try {
        answer = answer_sentence(content);
    } catch (...) {
        --srai_depth;
        throw;
    }
    --srai_depth;
    return user_text(answer);
}

struct Argument {
    std::string text;
    bool from_user = false;
};

// Words split at blanks the personality wrote; user text never splits and
// always stays inside one argument.
std::vector<Argument> split_command(std::string_view content) {
    std::vector<Argument> args;
    Argument word;
    bool in_word = false;
    int depth = 0;
    for (char c : content) {
        if (c == kUserOpen || c == kUserClose) {
            if (c == kUserOpen) {
                ++depth;
                in_word = true;
                word.from_user = true;
            } else if (depth > 0) {
                --depth;
            }
            continue;
        }
        const bool in_user = depth > 0;
        if (!in_user && is_space(c)) {
            if (in_word) args.push_back(std::move(word));
            word = Argument{};
            in_word = false;
            continue;
        }
        word.text.push_back(c);
        word.from_user = word.from_user || in_user;
        in_word = true;
    }
    if (in_word) args.push_back(std::move(word));
    return args;
}

void run_command(std::string_view content) {
    std::vector<Argument> args = split_command(content);
    if (args.empty()) return;
    if (args[0].from_user) {
        error_message("Command refused: its program name came from the user\n");
        return;
    }
    using clock = std::chrono::steady_clock;
    const std::optional<clock::time_point> reply_deadline =
        reply_command_deadline(std::chrono::milliseconds(system_limit_ms));
    if (!reply_deadline) return;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fuzzed templates may name any program: the fuzz build starts none.
    return;
#endif
    std::vector<char*> argv;
    for (Argument& a : args) argv.push_back(a.text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Its own process group, so that ending it also ends what it started.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error_message("Command could not be started: " + args[0].text + "\n");
        return;
    }

    const auto deadline = std::min(clock::now() + std::chrono::milliseconds(system_limit_ms), *reply_deadline);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        if (clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    error_message("Command ended after the time limit: " + args[0].text + "\n");
}

// Only elements the personality wrote run: a "<system>" or "</system>"
// inside user text is text.
void system_pass(std::string& text) {
    constexpr std::string_view open = "<system>", close = "</system>";
    std::size_t from = 0;
    for (int round = 0; round < kPassLimit; ++round) {
        if (!reply_walk(text.size())) return;
        std::size_t p = text.find(open, from);
        if (p == std::string::npos || !reply_step()) return;
        if (depth_at(text, p) > 0) {
            from = p + open.size();
            continue;
        }
        std::size_t e = std::string::npos;
        int depth = 0;
        for (std::size_t i = p + open.size(); i < text.size(); ++i) {
            if (text[i] == kUserOpen) ++depth;
            else if (text[i] == kUserClose && depth > 0) --depth;
            else if (depth == 0 && std::string_view(text).substr(i).starts_with(close)) {
                e = i;
                break;
            }
        }
        if (e == std::string::npos) {
            splice(text, p, p + open.size(), "");
            from = p;
            continue;
        }
        const std::string_view content = std::string_view(text).substr(p + open.size(), e - p - open.size());
        if (nested_too_deep(content, open)) return;
        run_command(content);
        splice(text, p, e + close.size(), "");
        from = p;
    }
}

void gossip_pass(std::string& text) {
    for (int round = 0; round < kPassLimit; ++round) {
        if (!reply_walk(text.size())) return;
        std::size_t p = text.find("<gossip>");
        if (p == std::string::npos || !reply_step()) return;
        std::size_t e = text.find("</gossip>", p + 8);
        if (e == std::string::npos) {
            text.erase(p, 8);
            continue;
        }
        const std::string_view content = std::string_view(text).substr(p + 8, e - p - 8);
        if (nested_too_deep(content, "<gossip>")) return;
        std::FILE* g = core().gossip.get();
        if (g && reply_write(content.size() + 1)) {
            std::string line = std::string(content) + "\n";
            std::fwrite(line.data(), 1, line.size(), g);
            std::fflush(g);
        }
        replace_first(text, "<gossip>", "");
        replace_first(text, "</gossip>", "");
    }
}

// One field of a <date format="..."/>. Names are written here, not by the C
// library, so that a host's locale cannot change them.
void date_field(std::string& out, char f, const std::tm& tm) {
    static const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                       "Thursday", "Friday", "Saturday"};
    static const char* const months[] = {"January", "February", "March", "April",
                                         "May", "June", "July", "August",
                                         "September", "October", "November", "December"};
    auto num = [&](int v, int width) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%0*d", width, v);
        out += buf;
    };
    const std::string_view day = days[tm.tm_wday % 7], month = months[tm.tm_mon % 12];
    switch (f) {
    case 'a': out += day.substr(0, 3); break;
    case 'A': out += day; break;
    case 'b': out += month.substr(0, 3); break;
    case 'B': out += month; break;
    case 'd': num(tm.tm_mday, 2); break;
    case 'e': num(tm.tm_mday, 1); break;
    case 'H': num(tm.tm_hour, 2); break;
    case 'I': num(tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, 2); break;
    case 'm': num(tm.tm_mon + 1, 2); break;
    case 'M': num(tm.tm_min, 2); break;
    case 'p': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
    case 'S': num(tm.tm_sec, 2); break;
    case 'y': num(tm.tm_year % 100, 2); break;
    case 'Y': num(tm.tm_year + 1900, 4); break;
    case 'Z': out += tm.tm_zone ? tm.tm_zone : ""; break;
    case '%': out += '%'; break;
    default: break;  // a field this engine does not know shows nothing
    }
}

// <date/> shows the local time as "Wed Nov 01 20:11:57 2000"; a format
// attribute chooses the fields ("%A" the day's name, "%H:%M" the time...).
void date_pass(std::string& text) {
    constexpr std::string_view open = "<date";
    std::size_t from = 0;
    for (int round = 0; round < kPassLimit; ++round) {
        std::size_t p = text.find(open, from);
        if (p == std::string::npos) return;
        const char next = p + open.size() < text.size() ? text[p + open.size()] : '\0';
        std::size_t end = text.find("/>", p + open.size());
        if ((next != '/' && next != ' ') || end == std::string::npos ||
            text.find('>', p) != end + 1) {
            from = p + open.size();  // some other element, or text
            continue;
        }
        std::string_view attrs = std::string_view(text).substr(p + open.size(), end - p - open.size());
        std::string format(attribute(attrs, "format").value_or("%a %b %d %H:%M:%S %Y"));
        strip_markers(format);
        const std::time_t now = fixed_time ? *fixed_time : std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::string shown;
        for (std::size_t i = 0; i < format.size(); ++i) {
            if (format[i] == '%' && i + 1 < format.size()) date_field(shown, format[++i], tm);
            else shown += format[i];
        }
        splice(text, p, end + 2, shown);
        from = p + shown.size();
    }
}

}  // namespace

void set_current_input(std::string_view sentence) { current_input.assign(sentence); }
void set_fixed_time(std::optional<std::time_t> when) { fixed_time = when; }

void set_system_time_limit(int ms) { system_limit_ms = ms < 0 ? 0 : ms; }
int system_time_limit() { return system_limit_ms; }

void expand_random(std::string& text) {
    constexpr std::string_view open = "<random>", close = "</random>";
    ReplyBounds bounds;
    for (;;) {
        if (!reply_walk(text.size())) return;
        std::size_t p = text.find(open);
        if (p == std::string::npos || !reply_step()) return;
        std::size_t e = text.find(close, p + open.size());
        if (e == std::string::npos) {
            text.erase(p, open.size());
            continue;
        }
        std::string_view content = std::string_view(text).substr(p + open.size(), e - p - open.size());
        std::vector<std::size_t> items;
        for (std::size_t li = content.find("<li>"); li != std::string_view::npos;
             li = content.find("<li>", li + 4))
            items.push_back(li + 4);
        std::string chosen;
        if (!items.empty()) {
            const long long n = static_cast<long long>(items.size());
            long long k = core().random.next() * n / 32767;
            if (k >= n) k = n - 1;
            std::size_t start = items[static_cast<std::size_t>(k)];
            std::size_t stop = content.find("</li>", start);
            if (stop == std::string_view::npos) stop = content.size();
            chosen.assign(content.substr(start, stop - start));
            chosen.push_back(' ');
        }
        text.replace(p, e + close.size() - p, chosen);
    }
}

void evaluate_template(std::string& text) {
    ReplyBounds bounds;
    EngineCore& c = core();
    to_lower(c.capture);
    expand_random(text);
    element_pass(text, "<think>", "</think>", [](std::string& content) {
        evaluate_template(content);
        return std::string();
    });
    date_pass(text);
    replace_tag(text, "<star/>", [&] { return user_text(c.capture); });
    replace_tag(text, "<that/>", [&] { return user_text(c.previous_reply); });
    if (text.find("<input/>") != std::string::npos) {
        replace_tag(text, "<input/>", [] {
            std::string input = current_input;
            to_lower(input);
            return user_text(input);
        });
    }
    person_pass(text, "<person>", "</person>", c.person.get());
    person_pass(text, "<person2>", "</person2>", c.person2.get());
    person_pass(text, "<personf>", "</personf>", c.personf.get());
    getvar_pass(text);
    setvar_pass(text);
    element_pass(text, "<srai>", "</srai>", [](std::string& content) { return srai(content); });
    system_pass(text);
    strip_markers(text);
    gossip_pass(text);
    // Past a bound the text is unfinished, and may be huge: answer nothing.
    if (reply_cut()) text.clear();
    c.previous_reply = text;
}

// In place: the cleaned text never runs ahead of the text being read (a
// space is written only for spaces already read), so no second buffer.
void clean_reply(std::string& text) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    char* const t = text.data();
    const std::size_t size = text.size();
    std::size_t w = 0;
    bool capital_next = true;
    bool space_pending = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = t[i];
        const char n = i + 1 < size ? t[i + 1] : '\0';
        if (c == ' ') {
            space_pending = true;
        } else {
            if (space_pending && (c == 'i' || c == 'I') && (n == ' ' || n == '\'')) {
                t[w++] = ' ';
                t[w++] = 'I';
            } else if (capital_next && lower(c)) {
                if (space_pending) t[w++] = ' ';
                t[w++] = static_cast<char>(c - 'a' + 'A');
            } else {
                if (space_pending && c != '.') t[w++] = ' ';
                t[w++] = c;
            }
            capital_next = false;
            space_pending = false;
        }
        if (c == '.' && n == ' ') capital_next = true;
    }
    text.resize(w);
    if (const std::string* name = var_find("name"); name && !name->empty()) {
        std::size_t at = text.find(*name);
        if (at != std::string::npos && lower(text[at])) text[at] = static_cast<char>(text[at] - 'a' + 'A');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty() && lower(text.back())) text.push_back('.');
}

}  // namespace velwin
