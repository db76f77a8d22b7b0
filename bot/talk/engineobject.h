// The chat engine object as the robot drives it. Text is single-byte
// (Windows-1252) text, or Unicode through the *Text members that a
// personality in the standard mode uses; every member answers with the
// engine's status (0 done, 1 not done) and never throws.
#pragma once

#include "codepage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace talvoro::talk {

class EngineObject {
  public:
    static constexpr int32_t Done = 0;
    static constexpr int32_t NotDone = 1;

    virtual ~EngineObject() = default;

    // retVal is 1 when the init file started the engine, else 0.
    virtual int32_t initialize(const QByteArray& path, int32_t* retVal) = 0;
    // retVal is 1 when the variables file was loaded, else 0.
    virtual int32_t loadvars(const QByteArray& path, int32_t* retVal) = 0;
    // On status 1 `reply` keeps what it held.
    virtual int32_t respond(const QByteArray& text, QByteArray* reply) = 0;
    virtual int32_t stripurl(const QByteArray& text, QByteArray* result) = 0;
    virtual int32_t setUserName(const QByteArray& name) = 0;

    // The same in Unicode, without a code page in between. An engine that
    // only knows single-byte text gets it through the code page.
    virtual int32_t respondText(const QString& text, QString* reply) {
        QByteArray out;
        const int32_t status = respond(toCp1252(text), &out);
        if (status == Done && reply)
            *reply = fromCp1252(out);
        return status;
    }
    virtual int32_t stripurlText(const QString& text, QString* result) {
        QByteArray out;
        const int32_t status = stripurl(toCp1252(text), &out);
        if (status == Done && result)
            *result = fromCp1252(out);
        return status;
    }
    virtual int32_t setUserNameText(const QString& name) { return setUserName(toCp1252(name)); }
    // The personality's own name (its "botname"); NotDone when it has none.
    virtual int32_t botName(QString* name) {
        static_cast<void>(name);
        return NotDone;
    }
    // The engine's next line for the operator (a file it cannot write, old
    // sessions removed); false when it has none.
    virtual bool takeNotice(QString* text) {
        static_cast<void>(text);
        return false;
    }
};

} // namespace talvoro::talk
