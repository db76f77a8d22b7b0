// Files of arrays kept as they are in memory (the native dialect's pattern
// index, the standard mode's graph): caches for this program on this
// machine. They are read section by section straight into place, never
// past the end, each section hashed on the way; they are written beside
// their place and renamed into it, so a reader never sees half of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velwin {

// The hash of one more section, `n` bytes at `p`, after `h`.
std::uint64_t section_hash(std::uint64_t h, const void* p, std::uint64_t n);

// Appends an array to the bytes to be written and to their hash.
template <class T>
void put_section(std::string& out, std::uint64_t& hash, const std::vector<T>& v) {
    if (!v.empty()) out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
    hash = section_hash(hash, v.data(), v.size() * sizeof(T));
}
inline void put_section(std::string& out, std::uint64_t& hash, const std::string& s) {
    out += s;
    hash = section_hash(hash, s.data(), s.size());
}

class SectionReader {
public:
    SectionReader() = default;
    SectionReader(const SectionReader&) = delete;
    SectionReader& operator=(const SectionReader&) = delete;
    ~SectionReader();
    // A regular file of at most `largest` bytes; false when there is none.
    bool open(const std::string& path, std::uint64_t largest);
    // Bytes in memory instead (they must outlive the reader).
    void from_bytes(std::string_view bytes);

    template <class H>
    bool header(H& h) {
        return raw(&h, sizeof h);
    }
    template <class T>
    bool take(std::vector<T>& v, std::uint64_t count) {
        if (count > (size_ - at_) / sizeof(T)) return false;
        v.resize(count);
        return raw(v.data(), count * sizeof(T)) && hashed(v.data(), count * sizeof(T));
    }
    bool take(std::string& s, std::uint64_t count);
    bool at_end() const { return at_ == size_; }
    std::uint64_t hash() const { return hash_; }
    void seed(std::uint64_t h) { hash_ = h; }

private:
    bool raw(void* to, std::uint64_t n);
    bool hashed(const void* p, std::uint64_t n) {
        hash_ = section_hash(hash_, p, n);
        return true;
    }

    int fd_ = -1;
    std::string_view bytes_;
    bool in_memory_ = false;
    std::uint64_t size_ = 0, at_ = 0, hash_ = 0;
};

// Writes `bytes` beside `path` and renames them into place; false (nothing
// left behind) when that fails.
bool write_replacing(const std::string& path, std::string_view bytes);

}  // namespace velwin
