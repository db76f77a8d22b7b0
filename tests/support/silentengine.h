// A chat engine for robots under test or benchmark: starts at once and
// answers nothing, or always the same answer.
#pragma once

#include "engineobject.h"

#include <QByteArray>

namespace talvoro::testing {

// Starts at once; answers nothing, or always the same answer.
class SilentEngine : public talk::EngineObject {
public:
    explicit SilentEngine(QByteArray answer = {}) : answer_(std::move(answer)) {}
    int32_t initialize(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t loadvars(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t respond(const QByteArray&, QByteArray* out) override {
        if (!answer_.isEmpty()) *out = answer_;
        return Done;
    }
    int32_t stripurl(const QByteArray& text, QByteArray* out) override { return *out = text, Done; }
    int32_t setUserName(const QByteArray&) override { return Done; }

private:
    QByteArray answer_;
};

} // namespace talvoro::testing
