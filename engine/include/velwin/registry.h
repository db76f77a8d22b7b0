// The per-user component registry: a text file of keys, each with named
// values, written by a library's DllRegisterServer and read by hosts that
// create objects by programmatic identifier. Shared by host and library;
// each side compiles its own copy, nothing of it crosses the boundary.
//
// The file looks like this ("@" is a key's default value):
//
//   [HKCR\Zorva.Bot]
//   @="Zorva Bot Class"
//   [HKCR\CLSID\{...}\InprocServer32]
//   @="/home/kim/.local/share/talvoro/lib/libvelwin.so"
//   "ThreadingModel"="Both"
//
// Key paths and value names compare without regard to ASCII letter case.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velwin::registry {

inline constexpr const char* kPathVariable = "TALVORO_REGISTRY";

// $TALVORO_REGISTRY when set, else $XDG_DATA_HOME/talvoro/registry, else
// $HOME/.local/share/talvoro/registry. Empty when none of these is known.
std::string default_path();

struct Value {
    std::string name;  // "" is the key's default value
    std::string data;
};

struct Key {
    std::string path;
    std::vector<Value> values;
};

class Registry {
public:
    // Reads `path`; a missing file is an empty registry. False (with a
    // reason) when the file cannot be read or a line makes no sense, so a
    // later save never drops what it could not understand.
    bool load(const std::string& path, std::string* error);
    // Writes the whole registry beside `path`, then renames it over `path`.
    bool save(const std::string& path, std::string* error) const;
    // The text form of the registry, as save writes it.
    std::string text() const;
    bool parse(const std::string& text, std::string* error);

    // True when the key, or any key below it, exists.
    bool has_key(const std::string& path) const;
    bool has_subkeys(const std::string& path) const;
    // Null when the key or the value does not exist.
    const std::string* value(const std::string& path, const std::string& name = "") const;
    const Key* key(const std::string& path) const;

    void create_key(const std::string& path);
    void set_value(const std::string& path, const std::string& name, const std::string& data);
    bool remove_value(const std::string& path, const std::string& name);
    // Removes the key and everything below it.
    void remove_tree(const std::string& path);
    // Drops the key's own entry when it holds no values. Keys below it
    // stay, and with them the key (a key exists while anything lies below it).
    void remove_key_if_empty(const std::string& path);

    const std::vector<Key>& keys() const { return keys_; }

private:
    Key* find(const std::string& path);
    std::vector<Key> keys_;
};

// Loads `path`, applies `change` and saves, holding a lock on `path`.lock
// so that two processes registering at once do not lose each other's
// entries. False (with a reason) when any step fails; the file is then
// left as it was.
bool update(const std::string& path, const std::function<void(Registry&)>& change, std::string* error);

// ASCII case-insensitive equality of key paths and value names.
bool same_name(const std::string& a, const std::string& b);

}  // namespace velwin::registry
