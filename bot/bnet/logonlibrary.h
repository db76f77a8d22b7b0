// The logon computations the robot asks of libbncsutil, behind an interface
// so the logon can be driven by fixed answers in tests. Byte arrays are in
// wire order. A library that cannot be loaded makes loaded() false; every
// other call then returns an empty result.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace talvoro {

class LogonLibrary {
public:
    virtual ~LogonLibrary() = default;
    // Loads the library at first use; false when it is not there.
    virtual bool loaded() = 0;
    virtual QString versionString() = 0;
    virtual QByteArray hashPassword(const QByteArray& password) = 0; // 20 bytes
    virtual QByteArray doubleHashPassword(const QByteArray& password, uint32_t clientToken,
                                          uint32_t serverToken) = 0; // 20 bytes
    virtual void* nlsInit(const QByteArray& username, const QByteArray& password) = 0;
    virtual QByteArray nlsGetA(void* nls) = 0;                                 // 32 bytes
    virtual QByteArray nlsGetM1(void* nls, const QByteArray& B, const QByteArray& salt) = 0; // 20
    // Fills buffer (its size is the size passed); the number of bytes written, 0 on failure.
    virtual unsigned long nlsAccountCreate(void* nls, QByteArray& buffer) = 0;
    virtual void nlsFree(void* nls) = 0;
};

} // namespace talvoro
