/*
 * Keeps a small registry of keys and named values in a text file. In memory the keys are a flat
 * list of full paths, and the tree exists only in the backslashes of those paths. Changes go
 * through update(), which takes a lock, loads the file, runs the caller's change on the Registry
 * and saves the result. text() and parse() are each other's counterpart, so a change to the format
 * must be made in both.
 */
#include "velwin/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velwin::registry {

namespace {

// ASCII only and independent of the locale, so names compare alike in every process.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `path` lies strictly below `parent`.
bool below(const std::string& path, const std::string& parent) {
    // The path needs room for a separator and at least one more character, which also keeps the
    // index in range. "HKCR\AB" is not below "HKCR\A", but "HKCR\A\B" is: 8 characters against 6,
    // with the separator at index 6.
    if (path.size() <= parent.size() + 1 || path[parent.size()] != '\\') return false;
    return same_name(path.substr(0, parent.size()), parent);
}

// The file holds one value per line, so line breaks inside a text must be escaped, or parse()
// would see a second line. Quotes and backslashes are escaped so that the closing quote can be
// recognised.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    return out + "\"";
}

// Reads a quoted string starting at s[i] == '"'; leaves i after the closing quote.
bool unquote(const std::string& s, std::size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\') {
            // A backslash as the last character has nothing to escape, so the string is
            // unfinished.
            if (++i >= s.size()) return false;
            char e = s[i];
            // Only n and r have a special meaning; another escaped character stands for itself,
            // which covers the quote and the backslash.
            out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
        } else {
            out.push_back(c);
        }
    }
    // The line ended before a closing quote.
    return false;
}

std::string errno_text() { return std::strerror(errno); }

bool make_dirs(const std::string& dir) {
    if (dir.empty()) return true;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Starting at pos + 1 skips a leading slash. For "/a/b" the rounds create "/a" and then
        // "/a/b"; the second finds no further slash, takes the whole path and ends the loop.
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        // A folder that already exists is no error; new ones are open to their owner only.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    // A bare file name has no folder part and gives an empty text, for which make_dirs has nothing
    // to do.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool same_name(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string default_path() {
    // The first variable that is set and not empty wins. With none of them the result is empty,
    // and update() refuses to work.
    if (const char* over = std::getenv(kPathVariable); over && *over) return over;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/talvoro/registry";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/talvoro/registry";
    return {};
}

// The pointer is into keys_, so adding or erasing a key makes it invalid.
Key* Registry::find(const std::string& path) {
    for (Key& k : keys_)
        if (same_name(k.path, path)) return &k;
    return nullptr;
}

// find() changes nothing itself; the cast only lets the const lookup share it.
const Key* Registry::key(const std::string& path) const { return const_cast<Registry*>(this)->find(path); }

// Parents are not stored on their own: after create_key("HKCR\A\B") there is no entry for
// "HKCR\A", yet it counts as present because of its subkey.
bool Registry::has_key(const std::string& path) const { return key(path) || has_subkeys(path); }

bool Registry::has_subkeys(const std::string& path) const {
    return std::any_of(keys_.begin(), keys_.end(), [&](const Key& k) { return below(k.path, path); });
}

const std::string* Registry::value(const std::string& path, const std::string& name) const {
    const Key* k = key(path);
    if (!k) return nullptr;
    for (const Value& v : k->values)
        if (same_name(v.name, name)) return &v.data;
    return nullptr;
}

void Registry::create_key(const std::string& path) {
    if (!find(path)) keys_.push_back(Key{path, {}});
}

void Registry::set_value(const std::string& path, const std::string& name, const std::string& data) {
    create_key(path);
    // Looked up after create_key, which may have moved the keys in memory, and therefore not null.
    Key* k = find(path);
    for (Value& v : k->values) {
        if (same_name(v.name, name)) {
            v.data = data;
            return;
        }
    }
    k->values.push_back(Value{name, data});
}

bool Registry::remove_value(const std::string& path, const std::string& name) {
    Key* k = find(path);
    if (!k) return false;
    auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return same_name(v.name, name); });
    if (it == k->values.end()) return false;
    k->values.erase(it);
    return true;
}

void Registry::remove_tree(const std::string& path) {
    // Takes the key and what lies below it in one pass; a neighbour that merely starts with the
    // same letters stays.
    std::erase_if(keys_, [&](const Key& k) { return same_name(k.path, path) || below(k.path, path); });
}

void Registry::remove_key_if_empty(const std::string& path) {
    const Key* k = key(path);
    // Only the key's own values count. Subkeys do not prevent the removal, and they stay in the
    // list.
    if (k && k->values.empty())
        std::erase_if(keys_, [&](const Key& each) { return same_name(each.path, path); });
}

std::string Registry::text() const {
    std::string out = "; Talvoro component registry. Written by the components' registration.\n";
    for (const Key& k : keys_) {
        out += "\n[" + k.path + "]\n";
        // The value without a name is written as @, unquoted, so it differs from a quoted name.
        for (const Value& v : k.values) out += (v.name.empty() ? std::string("@") : quote(v.name)) + "=" + quote(v.data) + "\n";
    }
    return out;
}

bool Registry::parse(const std::string& text, std::string* error) {
    // Collected apart from keys_, so a text that fails halfway leaves the present keys as they
    // were.
    std::vector<Key> keys;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const char* why) {
        if (error) *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Accepts files with Windows line ends, where getline leaves the carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == ';' || line[start] == '#') continue;
        if (line[start] == '[') {
            // The last bracket ends the name, so a key may itself contain one. For "[]" start is 0
            // and end is 1, which is refused as empty.
            const auto end = line.rfind(']');
            if (end == std::string::npos || end <= start + 1) return fail("a key needs a name between [ and ]");
            keys.push_back(Key{line.substr(start + 1, end - start - 1), {}});
            continue;
        }
        if (keys.empty()) return fail("a value stands before any key");
        std::size_t i = start;
        std::string name, data;
        if (line[i] == '@') {
            ++i;
        } else if (!unquote(line, i, name)) {
            return fail("a value name must be quoted or @");
        }
        // The sign must follow the name directly; blanks are accepted only before the name and
        // after the value.
        if (i >= line.size() || line[i] != '=') return fail("expected = after the value name");
        ++i;
        if (!unquote(line, i, data)) return fail("a value must be a quoted string");
        if (line.find_first_not_of(" \t", i) != std::string::npos) return fail("text after the value");
        keys.back().values.push_back(Value{name, data});
    }
    keys_ = std::move(keys);
    return true;
}

bool Registry::load(const std::string& path, std::string* error) {
    keys_.clear();
    struct stat st {};
    // A file that does not exist yet is an empty registry, not an error, so the first registration
    // can create it.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
    std::ifstream in(path, std::ios::binary);
    // On Linux a folder may open like a file and fail only on reading, so it is tested separately.
    if (!in || S_ISDIR(st.st_mode)) {
        if (error) *error = "cannot read the registry " + path + (S_ISDIR(st.st_mode) ? ": it is a folder" : "");
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    std::string why;
    // After a failure here update() does not save, so a damaged file is not overwritten with an
    // empty registry.
    if (!parse(all.str(), &why)) {
        if (error) *error = "the registry " + path + " is damaged (" + why + ")";
        return false;
    }
    return true;
}

bool Registry::save(const std::string& path, std::string* error) const {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!make_dirs(parent_of(path))) return fail("cannot create the folder of " + path + ": " + errno_text());
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the registry in a single step. mkstemp fills in the X characters in place.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return fail("cannot write beside " + path + ": " + errno_text());
    const std::string body = text();
    std::size_t done = 0;
    while (done < body.size()) {
        // write() may take only part of the data, so the loop continues from what is done and
        // repeats a call broken off by a signal.
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the registry's name
    // on an incomplete file.
    const bool written = done == body.size() && ::fsync(fd) == 0;
    // close() may change errno, so the reason is kept first.
    const int saved = errno;
    ::close(fd);
    // The rename is tried only after a complete write. On failure the temporary file is removed
    // and the old registry remains.
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = written ? errno_text() : std::strerror(saved);
        ::unlink(temp.c_str());
        return fail("cannot write the registry " + path + ": " + why);
    }
    return true;
}

bool update(const std::string& path, const std::function<void(Registry&)>& change, std::string* error) {
    if (path.empty()) {
        if (error) *error = "no registry file is known (set TALVORO_REGISTRY, XDG_DATA_HOME or HOME)";
        return false;
    }
    // The lock file lies in the same folder, so the folder must exist before the lock can be
    // taken.
    if (!make_dirs(parent_of(path))) {
        if (error) *error = "cannot create the folder of " + path + ": " + errno_text();
        return false;
    }
    const std::string lock_path = path + ".lock";
    // The lock is on a file of its own because save() replaces the registry file: a lock on that
    // would stay with the old one. The change function must not call update() for the same path,
    // since it would wait for its own lock.
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        if (error) *error = "cannot lock the registry " + path + ": " + errno_text();
        return false;
    }
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    Registry reg;
    bool ok = reg.load(path, error);
    // The lock is held from the load to the end of the save, so another process's change cannot
    // fall in between and be lost.
    if (ok) {
        change(reg);
        ok = reg.save(path, error);
    }
    ::close(lock);  // releases the lock
    return ok;
}

}  // namespace velwin::registry
