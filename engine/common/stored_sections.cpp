#include "stored_sections.h"

#include "file_watch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velwin {

std::uint64_t section_hash(std::uint64_t h, const void* p, std::uint64_t n) {
    return content_hash(std::string_view(static_cast<const char*>(p), n)) ^ (h * 0x9e3779b97f4a7c15ULL + n);
}

SectionReader::~SectionReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool SectionReader::open(const std::string& path, std::uint64_t largest) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > largest)
        return false;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void SectionReader::from_bytes(std::string_view bytes) {
    bytes_ = bytes;
    in_memory_ = true;
    size_ = bytes.size();
}

bool SectionReader::take(std::string& s, std::uint64_t count) {
    if (count > size_ - at_) return false;
    s.resize(count);
    return raw(s.data(), count) && hashed(s.data(), count);
}

bool SectionReader::raw(void* to, std::uint64_t n) {
    if (n > size_ - at_) return false;
    if (n == 0) return true;
    if (in_memory_) {
        std::memcpy(to, bytes_.data() + at_, n);
        at_ += n;
        return true;
    }
    if (fd_ < 0) return false;
    char* p = static_cast<char*>(to);
    std::uint64_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, p + got, n - got, static_cast<off_t>(at_ + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::uint64_t>(r);
    }
    at_ += n;
    return true;
}

bool write_replacing(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    std::remove(temporary.c_str());  // left by a run that ended while writing
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

}  // namespace velwin
