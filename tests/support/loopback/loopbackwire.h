// The loopback server's few field readers and writers, shared by its parts.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace talvoro::testing::wire {

inline QByteArray dword(uint32_t v) {
    QByteArray out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = char(uint8_t(v >> (8 * k)));
    return out;
}

inline uint32_t readDword(const QByteArray& p, int offset) {
    uint32_t v = 0;
    for (int k = 0; k < 4 && offset + k < p.size(); ++k) v |= uint32_t(uint8_t(p[offset + k])) << (8 * k);
    return v;
}

// A zero-terminated string at offset; offset moves past its terminator.
inline QByteArray readString(const QByteArray& p, int& offset) {
    if (offset >= p.size()) return QByteArray();
    qsizetype nul = p.indexOf('\0', offset);
    if (nul < 0) nul = p.size();
    const QByteArray s = p.mid(offset, nul - offset);
    offset = int(nul) + 1;
    return s;
}

} // namespace talvoro::testing::wire
