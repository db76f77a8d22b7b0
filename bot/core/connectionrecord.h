// One Battle.net connection's state. The table holds exactly one record,
// index 0; every routine of the client and the conversation addresses records
// by their 16-bit index. Texts are byte strings (one byte per character).
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace talvoro {

struct ConnectionRecord {
    QByteArray Server;
    QByteArray Channel;
    int32_t ClientToken = 0;
    bool LoggedOn = false;
    QByteArray Client;
    QByteArray Username;
    void* NlsHandle = nullptr; // opaque handle of the logon library; null when none
    QByteArray MarkedNames;
    QByteArray Password;
    QByteArray UniqueName;
    int32_t ServerToken = 0;
    QByteArray ReceiveBuffer;
};

// Sized to exactly one record by each settings load; records are never removed.
class Connections {
public:
    Connections() : records_(1) {}
    ConnectionRecord& operator[](uint16_t index) { return records_[index]; }
    const ConnectionRecord& operator[](uint16_t index) const { return records_[index]; }
    int size() const { return int(records_.size()); }
    void resizeKeeping(int count) { records_.resize(count); }

private:
    QList<ConnectionRecord> records_;
};

} // namespace talvoro
