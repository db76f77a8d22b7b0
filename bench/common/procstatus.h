// Memory figures of this process, read from /proc/self/status.
#pragma once

#include <fstream>
#include <string>

namespace benchgen {

// One "Field:   N kB" line in kilobytes; -1 when the field is missing.
inline long status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = field + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

inline long rss_anon_kb() { return status_kb("RssAnon"); }

}  // namespace benchgen
