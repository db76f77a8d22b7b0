// Pattern index: regroups the unsorted work file by first character into the
// pattern work file and keeps where each group starts.
#include "engine_core.h"

#include <unistd.h>

namespace velwin {

int group_of(char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' : kOtherGroup;
}

long group_start(char c) {
    return core().letter_index[group_of(c)];
}

namespace {

int line_group(const std::string& line) {
    return line.empty() ? kOtherGroup : group_of(line[0]);
}

// Appends lines to one group's region of the pattern work file. Each group
// has a small buffer of its own, so memory stays the same whatever the
// number of categories.
class GroupWriter {
public:
    GroupWriter(int fd, long start) : fd_(fd), pos_(start) {}
    bool add(const std::string& line) {
        if (buf_.size() + line.size() > kFlushAt && !flush()) return false;
        buf_ += line;
        return true;
    }
    bool flush() {
        std::size_t done = 0;
        while (done < buf_.size()) {
            ssize_t n = ::pwrite(fd_, buf_.data() + done, buf_.size() - done, pos_ + static_cast<long>(done));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        pos_ += static_cast<long>(done);
        buf_.clear();
        return true;
    }

private:
    static constexpr std::size_t kFlushAt = 32 * 1024;
    int fd_;
    long pos_;
    std::string buf_;
};

}  // namespace

bool build_work_files(std::FILE* list) {
    EngineCore& c = core();
    c.unsorted_out = open_file(c.settings.unsortedfile, "wb");
    if (!c.unsorted_out) {
        message("Error creating " + c.settings.unsortedfile + "\n");
        return false;
    }
    const bool loaded = load_aiml_list(list);
    c.unsorted_out.reset();
    if (!loaded) return false;

    File unsorted = open_file(c.settings.unsortedfile, "rb");
    if (!unsorted || !c.patterns) return false;
    message("\nSorting Patterns: ");

    // The groups follow each other in the order A..Z, other, each keeping its
    // lines in load order: size the groups first, then place every line.
    std::array<long, kGroupCount> bytes{};
    std::string line;
    while (read_line(unsorted.get(), line)) bytes[line_group(line)] += static_cast<long>(line.size());
    long base = std::ftell(c.patterns.get());
    if (base < 0) base = 0;
    std::vector<GroupWriter> writers;
    writers.reserve(kGroupCount);
    const int fd = fileno(c.patterns.get());
    for (int g = 0; g < kGroupCount; ++g) {
        c.letter_index[g] = base;
        writers.emplace_back(fd, base);
        base += bytes[g];
    }
    for (int g = 0; g < kGroupCount - 1; ++g) message(std::string(1, static_cast<char>('A' + g)));

    std::rewind(unsorted.get());
    bool ok = true;
    while (ok && read_line(unsorted.get(), line)) ok = writers[line_group(line)].add(line);
    for (GroupWriter& w : writers) ok = w.flush() && ok;
    unsorted.reset();
    if (!ok) {
        message("Error writing " + c.settings.patternfile + "\n");
        return false;
    }
    std::remove(native_path(c.settings.unsortedfile).c_str());
    return true;
}

void index_work_files() {
    EngineCore& c = core();
    std::FILE* f = c.patterns.get();
    if (!f) return;
    std::rewind(f);
    std::string line;
    long pos = 0;
    int previous = -1;
    std::size_t raw = 0;
    while (read_line(f, line, &raw)) {
        int g = line_group(line);
        if (g != previous) c.letter_index[g] = pos;
        previous = g;
        pos += static_cast<long>(raw);
    }
    std::rewind(f);
}

}  // namespace velwin
