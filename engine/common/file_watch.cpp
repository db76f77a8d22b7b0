// Change checks for files the engine keeps derived data of (the pattern
// index, parsed substitution rules).
#include "file_watch.h"
#include "hash_mix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace velwin {

namespace {

// Content hash in blocks at fixed offsets, so the file can be hashed again
// block by block with a small buffer.
constexpr std::size_t kBlock = 64 * 1024;

std::uint64_t block_hash(const char* p, std::size_t n) {
    // Four independent lanes keep the multiplier busy.
    std::uint64_t h[4] = {0x9e3779b97f4a7c15ULL ^ n, 0xc2b2ae3d27d4eb4fULL, 0x165667b19e3779f9ULL, 0x27d4eb2f165667c5ULL};
    while (n >= 32) {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * lane, 8);
            h[lane] = (h[lane] ^ w) * 0x100000001b3ULL;
            h[lane] ^= h[lane] >> 29;
        }
        p += 32;
        n -= 32;
    }
    std::uint64_t tail = 0;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        tail = mix(tail ^ w);
        p += 8;
        n -= 8;
    }
    std::uint64_t last = 0;
    std::memcpy(&last, p, n);
    return mix(mix(h[0]) ^ mix(h[1] + 1) ^ mix(h[2] + 2) ^ mix(h[3] + 3) ^ mix(tail ^ last));
}

struct ContentHasher {
    std::uint64_t h = 0;
    void add_block(const char* p, std::size_t n) { h = mix(h + block_hash(p, n)); }
};

std::uint64_t hash_content(std::string_view s) {
    ContentHasher hasher;
    for (std::size_t off = 0; off < s.size(); off += kBlock)
        hasher.add_block(s.data() + off, std::min(kBlock, s.size() - off));
    return hasher.h;
}

bool pread_all(int fd, char* p, std::size_t n, off_t at, std::size_t& got) {
    got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, p + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// The file's hash read block by block; false when it cannot be read.
bool hash_file(int fd, std::uint64_t& out) {
    static std::vector<char> buf(kBlock);
    ContentHasher hasher;
    off_t at = 0;
    for (;;) {
        std::size_t got = 0;
        if (!pread_all(fd, buf.data(), kBlock, at, got)) return false;
        if (got == 0) break;
        hasher.add_block(buf.data(), got);
        at += static_cast<off_t>(got);
        if (got < kBlock) break;
    }
    out = hasher.h;
    return true;
}

bool read_whole(int fd, std::string& content) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        std::size_t got = 0;
        if (!pread_all(fd, content.data() + have, content.size() - have, static_cast<off_t>(have), got)) return false;
        have += got;
        if (have < content.size()) break;
        content.resize(content.size() * 2);  // grew while being read
    }
    content.resize(have);
    return true;
}

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// A write made right after the file's last stamp may leave size and times
// as they were (times move by clock ticks). Until the file's times are this
// far behind the clock, its content is compared as well. Times without a
// fraction of a second hint at a file system that keeps whole seconds.
bool too_recent(const struct stat& st, const timespec& now) {
    const std::int64_t newest = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
    const bool whole_seconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    const std::int64_t window = whole_seconds ? 2'100'000'000LL : 50'000'000LL;
    return ns_of(now) - newest < window;
}

timespec realtime_now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

// Change reports from the kernel (inotify) for the watched files. Any report
// at all raises the count, and every file compared before it is compared
// again: cheap, since watched files rarely change. Closing a watched file is
// a report too, so a new file behind a reused descriptor is always compared.
struct Notices {
    int fd = -1;
    bool broken = false;
    std::uint64_t count = 0;
    std::uint64_t dropped = 0;  // watches the kernel removed
    int rounds = 0;
    bool read_this_round = false;

    bool active() const { return fd >= 0; }

    void drain() {
        if (fd < 0) return;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                ++count;
                // A watch the kernel dropped while its file is open (a lazy
                // unmount): files watched so far are compared every time.
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                    inotify_event ev;
                    std::memcpy(&ev, buf + at, sizeof ev);
                    if (ev.mask & IN_IGNORED) ++dropped;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            // Reports that cannot be read cannot be trusted: compare every time.
            ::close(fd);
            fd = -1;
            broken = true;
            ++count;
            return;
        }
    }

    // The count as of now, read at most once a round.
    std::uint64_t current() {
        if (rounds > 0 && read_this_round) return count;
        drain();
        read_this_round = rounds > 0;
        return count;
    }

    // Only where every change is reported: local file systems (not network
    // or user-space ones, whose changes may come from elsewhere unreported).
    bool watch(int file) {
        struct statfs fs{};
        if (broken || ::fstatfs(file, &fs) != 0) return false;
        switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0x01021994:  // tmpfs
        case 0xF2F52010:  // f2fs
            break;
        default:
            return false;
        }
        if (fd < 0) {
            fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0) {
                broken = true;
                return false;
            }
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
        return ::inotify_add_watch(fd, path,
                                   IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVE_SELF |
                                       IN_DELETE_SELF) >= 0;
    }
};

Notices notices;

}  // namespace

CheckRound::CheckRound() {
    if (notices.rounds++ == 0) notices.read_this_round = false;
}

CheckRound::~CheckRound() { --notices.rounds; }

void FileWatch::start_notices(int fd) {
    // Watched before the file is looked at, so no change after that look
    // goes unreported.
    notified_ = notices.watch(fd);
    seen_ = notified_ ? notices.current() : 0;
    dropped_ = notices.dropped;
}

std::uint64_t content_hash(std::string_view bytes) { return hash_content(bytes); }

bool FileWatch::read(int fd, std::string& content) {
    struct stat before{};
    if (fd < 0) return false;
    start_notices(fd);
    if (::fstat(fd, &before) != 0) return false;
    if (!read_whole(fd, content)) return false;
    const timespec now = realtime_now();
    fd_ = fd;
    stamp_ = Stamp{before.st_dev, before.st_ino, before.st_size, ns_of(before.st_mtim), ns_of(before.st_ctim)};
    hash_ = hash_content(content);
    recent_ = too_recent(before, now) || static_cast<std::size_t>(before.st_size) != content.size();
    return true;
}

bool FileWatch::record(int fd, bool with_hash) {
    struct stat before{};
    if (fd < 0) return false;
    start_notices(fd);
    if (::fstat(fd, &before) != 0) return false;
    // The content is needed only while the times cannot tell a change.
    const bool recent = too_recent(before, realtime_now());
    std::uint64_t h = 0;
    if ((with_hash || recent) && !hash_file(fd, h)) return false;
    fd_ = fd;
    stamp_ = Stamp{before.st_dev, before.st_ino, before.st_size, ns_of(before.st_mtim), ns_of(before.st_ctim)};
    hash_ = h;
    recent_ = recent;
    return true;
}

bool FileWatch::unchanged(int fd) {
    if (fd != fd_) return false;
    const bool watched = notified_ && notices.active();
    const std::uint64_t reports = watched ? notices.current() : 0;
    if (watched && notices.active() && notices.dropped == dropped_ && !recent_ && reports == seen_) return true;
    struct stat st{};
    if (::fstat(fd, &st) != 0) return false;
    if (!(Stamp{st.st_dev, st.st_ino, st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim)} == stamp_)) return false;
    if (recent_) {
        const timespec now = realtime_now();
        std::uint64_t h = 0;
        if (!hash_file(fd, h) || h != hash_) return false;
        recent_ = too_recent(st, now);
    }
    seen_ = reports;
    return true;
}

}  // namespace velwin
