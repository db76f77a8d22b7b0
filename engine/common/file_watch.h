// Tells cheaply whether an open file still holds what was read from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace velwin {

// A 64-bit hash of `bytes` (not for hostile collisions: it tells changes).
std::uint64_t content_hash(std::string_view bytes);

class FileWatch {
public:
    // Reads the whole file behind `fd` into `content` and remembers its
    // state; false when it cannot be read.
    bool read(int fd, std::string& content);
    // Remembers the state of the file behind `fd` without keeping its
    // content; its hash is taken when asked for or needed.
    bool record(int fd, bool with_hash = false);

    // True while the file behind `fd` is the one read: its identity, size and
    // times are compared, and while those times are too recent to tell a
    // later write apart (they move by clock ticks), its content too.
    bool unchanged(int fd);

    int fd() const { return fd_; }
    std::uint64_t size() const { return static_cast<std::uint64_t>(stamp_.size); }
    std::uint64_t hash() const { return hash_; }

private:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtime = 0, ctime = 0;
        bool operator==(const Stamp&) const = default;
    };
    int fd_ = -1;
    Stamp stamp_;
    std::uint64_t hash_ = 0;
    bool recent_ = false;
};

}  // namespace velwin
