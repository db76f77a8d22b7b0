// Per-chatter sessions: each user name has its own variables and previous
// reply, kept in memory for the most recent chatters and in one file each.
#include "engine_core.h"
#include "session_retention.h"
#include "velwin/utf8.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace velwin {

namespace {

namespace fs = std::filesystem;

// Battle.net names compare without case; so do the letters of the engine's
// code page and the Greek and Cyrillic ones.
char32_t fold_case(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    switch (c) {
        case 0x160: return 0x161;  // Š
        case 0x152: return 0x153;  // Œ
        case 0x17D: return 0x17E;  // Ž
        case 0x178: return 0xFF;   // Ÿ
        default: break;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char ch : text) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    return h;
}

const char kHex[] = "0123456789abcdef";

// One line of a session file: no line breaks inside, and with `eq` no "="
// either (variable names).
std::string escape(std::string_view text, bool eq = false) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '=':
                if (eq) {
                    out += "\\q";
                    break;
                }
                [[fallthrough]];
            default: out.push_back(ch);
        }
    }
    return out;
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 'q' ? '=' : next);
    }
    return out;
}

std::string chomp(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Reads a session file: the key, the previous reply, then one variable a
// line. False when it cannot be read or belongs to another key.
bool read_session(const std::string& path, const std::string& key, Session& out) {
    File f = open_file(path, "rb");
    if (!f) return false;
    std::string line;
    if (!read_line(f.get(), line) || unescape(chomp(line)) != key) return false;
    if (read_line(f.get(), line)) out.previous_reply = unescape(chomp(line));
    while (read_line(f.get(), line)) {
        line = chomp(line);
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        Variable v;
        v.name = unescape(std::string_view(line).substr(0, eq));
        std::string_view value = std::string_view(line).substr(eq + 1);
        if (!value.empty() && value.front() == '*') {
            v.starred = true;
            value.remove_prefix(1);
        }
        v.value = unescape(value);
        out.variables.push_back(std::move(v));
    }
    return true;
}

// Writes beside the file and renames over it, so a crash leaves either the
// old session or the new one, never half of one.
bool write_session(const Session& s) {
    if (s.file.empty()) return false;
    std::error_code ec;
    fs::create_directories(fs::path(s.file).parent_path(), ec);
    const std::string temp = s.file + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    std::string text = escape(s.key) + "\n" + escape(s.previous_reply) + "\n";
    for (const Variable& v : s.variables)
        text += escape(v.name, true) + (v.starred ? "=*" : "=") + escape(v.value) + "\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temp.c_str(), s.file.c_str()) == 0) return true;
    std::remove(temp.c_str());
    return false;
}

void save(Session& s) {
    if (!s.dirty) return;
    const bool ok = write_session(s);
    if (ok) s.dirty = false;
    if (!s.file.empty()) note_session_write(ok, s.file);
}

// Finds the session's file: the first candidate that is free or holds
// this key. Only a hashed name can be taken by another key.
void locate(Session& s, bool& found) {
    found = false;
    const std::string& folder = core().sessions.folder;
    if (folder.empty()) return;
    std::string name = session_file_name(s.key);
    const std::string stem = name.substr(0, name.size() - 4);  // without ".txt"
    for (int n = 0; n < 8; ++n) {
        const std::string path =
            (fs::path(folder) / (n == 0 ? name : stem + "_" + std::to_string(n) + ".txt")).string();
        if (!path_exists(path)) {
            s.file = path;
            return;
        }
        Session loaded;
        if (read_session(path, s.key, loaded)) {
            s.variables = std::move(loaded.variables);
            s.previous_reply = std::move(loaded.previous_reply);
            s.file = path;
            found = true;
            return;
        }
    }
    // Every candidate is taken: this chatter lives in memory only.
}

// The current chatter steps aside; the shared previous reply is current after.
void leave() {
    EngineCore& c = core();
    SessionStore& store = c.sessions;
    if (Session* s = store.active) {
        if (s->previous_reply != c.previous_reply) {
            s->previous_reply = c.previous_reply;
            s->dirty = true;
        }
        save(*s);
        store.active = nullptr;
        c.previous_reply = store.shared_previous_reply;
    }
}

}  // namespace

std::string session_key(std::u16string_view name) {
    std::string key;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char32_t cp = name[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        }
        velwin::utf8::append(key, fold_case(cp));
    }
    return key;
}

std::string session_file_name(std::string_view key) {
    std::string escaped;
    for (unsigned char ch : key) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_') {
            escaped.push_back(static_cast<char>(ch));
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[ch >> 4]);
            escaped.push_back(kHex[ch & 15]);
        }
    }
    // The prefix keeps names such as "con" or "" from standing alone.
    if (escaped.size() <= 120) return "u_" + escaped + ".txt";
    std::size_t cut = 80;
    if (escaped[cut - 1] == '%') cut -= 1;
    else if (escaped[cut - 2] == '%') cut -= 2;
    std::string hash;
    for (int shift = 60; shift >= 0; shift -= 4) hash.push_back(kHex[(fnv1a64(key) >> shift) & 15]);
    return "h_" + escaped.substr(0, cut) + "_" + hash + ".txt";
}

bool session_switch(const std::string& key) {
    EngineCore& c = core();
    SessionStore& store = c.sessions;
    if (store.active && store.active->key == key) return false;
    if (!store.active) store.shared_previous_reply = c.previous_reply;
    leave();
    if (key.empty()) return false;

    bool is_new = false;
    auto hit = store.by_key.find(key);
    if (hit != store.by_key.end()) {
        store.cache.splice(store.cache.begin(), store.cache, hit->second);
    } else {
        Session s;
        s.key = key;
        bool found = false;
        locate(s, found);
        if (!found) {
            // A new chatter starts from the shared values.
            s.previous_reply = store.shared_previous_reply;
            s.dirty = true;
            is_new = true;
        }
        store.cache.push_front(std::move(s));
        store.by_key[key] = store.cache.begin();
    }
    Session& current = store.cache.front();
    store.active = &current;
    c.previous_reply = current.previous_reply;

    const std::size_t limit = std::max<std::size_t>(1, c.settings.sessioncache);
    while (store.cache.size() > limit) {
        Session& oldest = store.cache.back();
        save(oldest);
        store.by_key.erase(oldest.key);
        store.cache.pop_back();
    }
    return is_new;
}

void set_user_name(std::u16string_view wide, std::string_view name) {
    if (!core().settings.sessions) {
        var_set("name", name);
        return;
    }
    const std::string key = session_key(wide);
    if (key.empty()) {
        // Nobody in particular: the shared table, as without sessions.
        session_switch(key);
        var_set("name", name);
        return;
    }
    if (session_switch(key)) var_set("name", name);
}

void session_save() {
    EngineCore& c = core();
    Session* s = c.sessions.active;
    if (!s) return;
    if (s->previous_reply != c.previous_reply) {
        s->previous_reply = c.previous_reply;
        s->dirty = true;
    }
    save(*s);
}

void sessions_close() {
    EngineCore& c = core();
    SessionStore& store = c.sessions;
    if (store.active) session_switch(std::string());
    for (Session& s : store.cache) save(s);
    store.cache.clear();
    store.by_key.clear();
    store.active = nullptr;
}

}  // namespace velwin
