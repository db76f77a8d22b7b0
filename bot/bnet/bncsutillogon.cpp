#include "bncsutillogon.h"

#include "bncsutillibrary.h"

namespace talvoro {

namespace {

nls_t* nls(void* handle) { return static_cast<nls_t*>(handle); }

// The library reads fixed-size inputs whole: never hand it a shorter buffer.
QByteArray sized(const QByteArray& bytes, int size) { return bytes.leftJustified(size, '\0', true); }

} // namespace

bool BncsutilLogon::loaded() { return library_.load(); }

QString BncsutilLogon::versionString() { return QString::fromStdString(library_.versionString()); }

QByteArray BncsutilLogon::hashPassword(const QByteArray& password) {
    QByteArray out(20, '\0');
    const QByteArray pw = password; // zero-terminated copy
    return library_.hashPassword(pw.constData(), out.data()) ? out : QByteArray();
}

QByteArray BncsutilLogon::doubleHashPassword(const QByteArray& password, uint32_t clientToken,
                                             uint32_t serverToken) {
    QByteArray out(20, '\0');
    const QByteArray pw = password;
    return library_.doubleHashPassword(pw.constData(), clientToken, serverToken, out.data())
               ? out
               : QByteArray();
}

void* BncsutilLogon::nlsInit(const QByteArray& username, const QByteArray& password) {
    const QByteArray user = username, pw = password;
    return library_.nlsInit(user.constData(), pw.constData());
}

QByteArray BncsutilLogon::nlsGetA(void* handle) {
    QByteArray out(32, '\0');
    return library_.nlsGetA(nls(handle), out.data()) ? out : QByteArray();
}

QByteArray BncsutilLogon::nlsGetM1(void* handle, const QByteArray& B, const QByteArray& salt) {
    QByteArray out(20, '\0');
    const QByteArray b = sized(B, 32), s = sized(salt, 32);
    return library_.nlsGetM1(nls(handle), out.data(), b.constData(), s.constData()) ? out
                                                                                    : QByteArray();
}

unsigned long BncsutilLogon::nlsAccountCreate(void* handle, QByteArray& buffer) {
    return library_.nlsAccountCreate(nls(handle), buffer.data(), (unsigned long)buffer.size());
}

void BncsutilLogon::nlsFree(void* handle) { library_.nlsFree(nls(handle)); }

} // namespace talvoro
