// LogonLibrary on libbncsutil, loaded at run time through BncsutilLibrary.
// Keeps a reference to the loader, which must outlive it.
#pragma once

#include "logonlibrary.h"

namespace talvoro {

class BncsutilLibrary;

class BncsutilLogon : public LogonLibrary {
public:
    explicit BncsutilLogon(BncsutilLibrary& library) : library_(library) {}

    bool loaded() override;
    QString versionString() override;
    QByteArray hashPassword(const QByteArray& password) override;
    QByteArray doubleHashPassword(const QByteArray& password, uint32_t clientToken,
                                  uint32_t serverToken) override;
    void* nlsInit(const QByteArray& username, const QByteArray& password) override;
    QByteArray nlsGetA(void* nls) override;
    QByteArray nlsGetM1(void* nls, const QByteArray& B, const QByteArray& salt) override;
    unsigned long nlsAccountCreate(void* nls, QByteArray& buffer) override;
    void nlsFree(void* nls) override;

private:
    BncsutilLibrary& library_;
};

} // namespace talvoro
