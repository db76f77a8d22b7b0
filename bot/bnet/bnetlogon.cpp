// The logon steps and reply handlers of BnetClient.
#include "bnetclient.h"

#include "bnetcolors.h"

#include "../core/codepage.h"
#include "../core/wireencoding.h"

#include <QCoreApplication>

namespace talvoro {

using namespace bnetcolor;

namespace {

// Offsets count from the packet's first header byte; the payload starts at 4.
QByteArray field(const QByteArray& packet, int offset, int width) { return packet.mid(offset, width); }

bool has(const QByteArray& packet, int offset, int width) { return packet.size() >= offset + width; }

uint32_t dword(const QByteArray& packet, int offset) {
    return uint32_t(PacketBuffer::GetDWORD(field(packet, offset, 4)));
}

// A [Versions] value: hexadecimal digits, no prefix, at most 32 bits.
bool parseVersion(const QString& text, uint32_t& value) {
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 8) return false;
    bool ok = false;
    value = t.toUInt(&ok, 16);
    return ok && !t.startsWith('+') && !t.startsWith('-');
}

const QString kNoLibrary = QStringLiteral("the logon library libbncsutil.so could not be loaded");

// Why a logon was refused, for the operator; 6 is a closed (banned) account
// in both logon replies.
QString refusalReason(uint32_t status) {
    if (status == 6) return QStringLiteral("the account is closed");
    return QStringLiteral("the server refused the logon (status %1)").arg(status);
}

// Account creation: 4 means the name is taken.
QString creationReason(uint32_t status) {
    if (status == 4) return QStringLiteral("the name is in use");
    return QStringLiteral("the server refused to create the account (status %1)").arg(status);
}

} // namespace

QString BnetClient::versionKey(const QByteArray& client) {
    if (client == "RATS" || client == "PXES") return "STARVerbyte";
    if (client == "NB2W") return "W2BNVerbyte";
    if (client == "VD2D" || client == "PX2D") return "D2DVVerbyte";
    if (client == "3RAW" || client == "PX3W") return "WAR3Verbyte";
    return QString();
}

bool BnetClient::isNlsClient(const QByteArray& client) { return client == "3RAW" || client == "PX3W"; }

bool BnetClient::libraryReady() {
    if (library_.loaded()) return true;
    fade("[BOT] The logon library libbncsutil.so could not be loaded.", Fault);
    return false;
}

QString BnetClient::GetBncsutilVersion() { return library_.versionString(); }

void BnetClient::StartLogon(uint16_t index) {
    if (!valid(index)) return;
    writeRaw(index, QByteArray(1, '\x01'));
    fade("[BOT] Sent protocol byte: 1.", Done);
    if (!sendAuthInfo(index)) return;
    // The builder is empty here, so whatever runs now may send its own packets.
    if (hooks.yieldToEventLoop)
        hooks.yieldToEventLoop();
    else
        QCoreApplication::processEvents();
    if (!valid(index)) return;
    packets_.InsertDWORD(0);
    packets_.sendPacket(0x25, index);
    fade("[BOT] Sent &H50, SID_AUTH_INFO.", Sent);
}

bool BnetClient::sendAuthInfo(uint16_t index) {
    const QByteArray client = record(index).Client;
    const QString key = versionKey(client);
    uint32_t version = 0;
    if (!key.isEmpty() && !parseVersion(context_.store.readSetting("Versions", key), version)) {
        packets_.Clear();
        fade(QStringLiteral("[BOT] [Versions] %1 is missing or not a hexadecimal number; logon stopped.")
                 .arg(key),
             Fault);
        refused(index, QStringLiteral("[Versions] %1 is missing or not a hexadecimal number").arg(key));
        return false;
    }
    packets_.InsertDWORD(0);              // protocol id
    packets_.InsertNonNTString("68XI");   // platform
    packets_.InsertNonNTString(client.leftJustified(4, '\0', true));
    if (!key.isEmpty()) packets_.InsertDWORD(int32_t(version));
    for (int k = 0; k < 5; ++k) packets_.InsertDWORD(0); // language, IP, bias, locale, language id
    packets_.InsertNTString("USA");
    packets_.InsertNTString("United States");
    packets_.sendPacket(0x50, index);
    return true;
}

bool BnetClient::OnAuthInfo(const QByteArray& packet, uint16_t index) {
    if (!has(packet, 8, 4)) return false;
    fade("[BNET] Received &H50 response, SID_AUTH_INFO.", Done);
    record(index).ServerToken = int32_t(dword(packet, 8));
    packets_.InsertNonNTString("tenb");
    packets_.sendPacket(0x14, index);
    fade("[BOT] Sent &H14, SID_UDPPINGDRESPONSE.", Done);
    if (isNlsClient(record(index).Client))
        StartNlsLogon(index);
    else
        SendLogon(index);
    return true;
}

// Legacy logon

void BnetClient::SendLogon(uint16_t index) {
    if (!libraryReady()) return refused(index, kNoLibrary);
    ConnectionRecord& r = record(index);
    const QByteArray proof =
        library_.doubleHashPassword(r.Password, uint32_t(r.ClientToken), uint32_t(r.ServerToken));
    packets_.InsertDWORD(r.ClientToken);
    packets_.InsertDWORD(r.ServerToken);
    packets_.InsertNonNTString(proof.leftJustified(20, '\0', true));
    packets_.InsertNTString(r.Username);
    packets_.sendPacket(0x3A, index);
    fade("[BOT] Sent &H3A, SID_LOGONRESPONSE2.", Sent);
}

bool BnetClient::OnLogonResponse2(const QByteArray& packet, uint16_t index) {
    if (!has(packet, 4, 1)) return false;
    fade("[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.", Done);
    switch (uint8_t(packet[4])) {
    case 0:
        EnterChat(index);
        break;
    case 1:
        if (!mayCreateAccount(index)) break;
        fade("[BNET] Account does not exist, creating...", Sent);
        SendCreateAccount(index);
        break;
    case 2:
        fade("[BNET] Invalid password.", Fault);
        refused(index, QStringLiteral("wrong password"));
        CloseConnection(index);
        break;
    default:
        refused(index, refusalReason(uint8_t(packet[4])));
        CloseConnection(index);
        break;
    }
    return true;
}

bool BnetClient::mayCreateAccount(uint16_t index) {
    if (!record(index).Password.isEmpty()) return true;
    // An account made with an empty password is anyone's.
    fade(QStringLiteral("[BNET] The account %1 does not exist, and no account is made with an empty password: "
                        "set Password under Settings / Configuration, or type it as Password= in Config.ini "
                        "(it is stored protected at the next start), then connect again.")
             .arg(fromCp1252(record(index).Username)),
         Fault);
    refused(index, QStringLiteral("no password to create the account with"));
    CloseConnection(index);
    return false;
}

QByteArray BnetClient::homeChannel(uint16_t index) {
    return encodeWire(context_.store.readSetting("Talvoro", "Home"),
                      outgoingEncoding(context_.settings.wireEncoding, record(index).Client));
}

void BnetClient::SendCreateAccount(uint16_t index) {
    if (!libraryReady()) return refused(index, kNoLibrary);
    ConnectionRecord& r = record(index);
    const QByteArray hash = library_.hashPassword(r.Password);
    packets_.InsertNonNTString(hash.leftJustified(20, '\0', true));
    packets_.InsertNTString(r.Username);
    packets_.sendPacket(0x3D, index);
    fade("[BOT] Sent &H3D, SID_CREATEACCOUNT2", Sent);
}

bool BnetClient::OnCreateAccount2(const QByteArray& packet, uint16_t index) {
    if (!has(packet, 4, 1)) return false;
    fade("[BNET] Received &H3D response, SID_CREATEACCOUNT2", Done);
    if (packet[4] != '\0') {
        fade("[BNET] Account creation failed.", Fault);
        refused(index, creationReason(uint8_t(packet[4])));
        CloseConnection(index);
        return true;
    }
    fade("[BOT] Account created, logging in.", Done);
    SendLogon(index);
    return true;
}

void BnetClient::EnterChat(uint16_t index) {
    packets_.InsertNTString(record(index).Username);
    packets_.InsertBYTE(0);
    packets_.sendPacket(0x0A, index);
    fade("[BOT] Sent &HA, SID_ENTERCHAT.", Sent);
    packets_.InsertDWORD(2);
    packets_.InsertNTString(homeChannel(index));
    packets_.sendPacket(0x0C, index);
    fade("[BOT] Sent &HC, SID_JOINCHANNEL.", Sent);
    fade("[BNET] Logged in.", Done);
    if (hooks.onLegacyChatEntered) hooks.onLegacyChatEntered(index);
}

// NLS logon

void BnetClient::StartNlsLogon(uint16_t index) {
    if (!record(index).NlsHandle) {
        if (!libraryReady()) return refused(index, kNoLibrary);
        record(index).NlsHandle = library_.nlsInit(record(index).Username, record(index).Password);
        if (!record(index).NlsHandle) {
            fade("[BOT] NLS could not be initialized.", Fault);
            refused(index, QStringLiteral("the NLS logon could not be started"));
            CloseConnection(index);
            return;
        }
    }
    const QByteArray A = library_.nlsGetA(record(index).NlsHandle);
    packets_.InsertNonNTString(A.leftJustified(32, '\0', true));
    packets_.InsertNTString(record(index).Username);
    packets_.sendPacket(0x53, index);
}

bool BnetClient::OnAccountLogon(const QByteArray& packet, uint16_t index) {
    if (!has(packet, 4, 4)) return false;
    switch (dword(packet, 4)) {
    case 0: {
        // Without both keys, or without a logon of ours under way, no proof can be made.
        if (!has(packet, 40, 32) || !record(index).NlsHandle) return false;
        const QByteArray M1 = library_.nlsGetM1(record(index).NlsHandle, field(packet, 40, 32),
                                                field(packet, 8, 32));
        packets_.InsertNonNTString(M1.leftJustified(20, '\0', true));
        packets_.sendPacket(0x54, index);
        break;
    }
    case 1:
        if (!mayCreateAccount(index)) break;
        fade("[BNET] Account does not exist, creating...", Sent);
        CreateNlsAccount(index);
        break;
    case 5:
        fade("[BNET] Account requires an upgrade.", Fault);
        refused(index, QStringLiteral("the account requires an upgrade"));
        break;
    default:
        refused(index, refusalReason(dword(packet, 4)));
        break;
    }
    return true;
}

void BnetClient::CreateNlsAccount(uint16_t index) {
    if (!libraryReady()) return refused(index, kNoLibrary);
    QByteArray buffer(record(index).Username.size() + 65, '\0');
    const unsigned long n = library_.nlsAccountCreate(record(index).NlsHandle, buffer);
    if (n == 0) {
        fade("[BOT] Old product version.", Fault);
        refused(index, QStringLiteral("the product version is too old"));
        return;
    }
    packets_.InsertNonNTString(buffer);
    packets_.sendPacket(0x52, index);
}

bool BnetClient::OnAccountCreate(const QByteArray& packet, uint16_t index) {
    if (!has(packet, 4, 4)) return false;
    if (const uint32_t status = dword(packet, 4); status != 0) {
        fade("[BNET] Account creation failed.", Fault);
        refused(index, creationReason(status));
        CloseConnection(index);
        return true;
    }
    fade("[BOT] Account created, logging in.", Done);
    StartNlsLogon(index);
    return true;
}

bool BnetClient::OnAccountLogonProof(const QByteArray& packet, uint16_t index) {
    if (!has(packet, 4, 4)) return false;
    switch (dword(packet, 4)) {
    case 0:
    case 14: // logged on; the server would like an e-mail address registered
        ReleaseNls(index);
        EnterChatNls(index);
        break;
    case 2:
        fade("[BNET] Invalid password.", Fault);
        refused(index, QStringLiteral("wrong password"));
        CloseConnection(index);
        break;
    default:
        fade("[BNET] Logon failed.", Fault);
        refused(index, refusalReason(dword(packet, 4)));
        CloseConnection(index);
        break;
    }
    return true;
}

void BnetClient::EnterChatNls(uint16_t index) {
    packets_.InsertNTString(record(index).Username);
    packets_.InsertBYTE(0);
    packets_.sendPacket(0x0A, index);
    packets_.InsertNonNTString("3RAW");
    packets_.sendPacket(0x0B, index);
    packets_.InsertDWORD(2);
    packets_.InsertNTString(homeChannel(index));
    packets_.sendPacket(0x0C, index);
}

// Common steps

bool BnetClient::OnEnterChat(const QByteArray& packet, uint16_t index) {
    const QByteArray payload = packet.mid(4);
    const qsizetype nul = payload.indexOf('\0');
    ConnectionRecord& r = record(index);
    r.UniqueName = nul < 0 ? payload : payload.left(nul);
    r.LoggedOn = true;
    r.ServerToken = 0;
    r.ClientToken = 0;
    fade("[BOT] Logging in and joining channel.", Done);
    if (hooks.onLoggedOn) hooks.onLoggedOn(index);
    return true;
}

void BnetClient::ReleaseNls(uint16_t index) {
    if (!valid(index)) return;
    if (void* handle = record(index).NlsHandle) {
        record(index).NlsHandle = nullptr;
        library_.nlsFree(handle);
    }
}

} // namespace talvoro
