// Tells cheaply whether an open file still holds what was read from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace velwin {

// A 64-bit hash of `bytes` (not for hostile collisions: it tells changes).
std::uint64_t content_hash(std::string_view bytes);

// While one lives, the kernel's reports of changes to watched files are
// read once: every check of every file in one reply then costs one system
// call in all, not one a check. Rounds nest; only the outermost reads.
class CheckRound {
public:
    CheckRound();
    ~CheckRound();
    CheckRound(const CheckRound&) = delete;
    CheckRound& operator=(const CheckRound&) = delete;
};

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
    // later write apart (they move by clock ticks), its content too. A file
    // on a local disk is also watched through the kernel's change reports:
    // while none came for any watched file since it was last compared, it
    // is not compared again.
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
    bool notified_ = false;      // the kernel reports changes to it
    std::uint64_t seen_ = 0;     // reports counted when it was last compared
    std::uint64_t dropped_ = 0;  // watches dropped before it was watched

    void start_notices(int fd);
};

}  // namespace velwin
