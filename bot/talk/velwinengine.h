// The velwin engine library as an EngineObject: loads the library file,
// creates one ZorvaBot through its class factory and converts text between
// our single-byte text and the library's UTF-16 (Unicode text goes across
// as it is). Only the library's own
// interfaces cross the boundary. The library stays loaded for the rest of the
// process (its engine core is process-wide); the object is released with the
// adapter.
#pragma once

#include "engineobject.h"
#include "zorvabinding.h"

#include <memory>
#include <string>

namespace velwin {
class IZorvaBot;
}

namespace talvoro::talk {

class VelwinEngine : public EngineObject {
  public:
    // Null (with a reason in *error) when the library cannot be loaded or
    // the object cannot be created.
    static std::unique_ptr<VelwinEngine> load(const std::string& libraryPath, std::string* error);
    // A createEngine hook that loads the library file at libraryPath.
    static ZorvaBinding::CreateEngine creator(std::string libraryPath);
    // Takes over one reference to an object created elsewhere (for example
    // through the registry); freeString is the library's string release.
    // takeNotice is the library's VelwinTakeNotice (may be null).
    static std::unique_ptr<VelwinEngine> adopt(velwin::IZorvaBot* bot, void (*freeString)(char16_t*),
                                               char16_t* (*takeNotice)() = nullptr);
    ~VelwinEngine() override;

    int32_t initialize(const QByteArray& path, int32_t* retVal) override;
    int32_t loadvars(const QByteArray& path, int32_t* retVal) override;
    int32_t respond(const QByteArray& text, QByteArray* reply) override;
    int32_t stripurl(const QByteArray& text, QByteArray* result) override;
    int32_t setUserName(const QByteArray& name) override;
    int32_t respondText(const QString& text, QString* reply) override;
    int32_t stripurlText(const QString& text, QString* result) override;
    int32_t setUserNameText(const QString& name) override;
    int32_t botName(QString* name) override;
    bool takeNotice(QString* text) override;

  private:
    using FreeString = void (*)(char16_t*);
    using TakeNotice = char16_t* (*)();
    VelwinEngine(velwin::IZorvaBot* bot, FreeString freeString, TakeNotice takeNotice)
        : bot_(bot), free_(freeString), takeNotice_(takeNotice) {}
    int32_t takeText(int32_t status, char16_t* text, QByteArray* out);
    int32_t takeText(int32_t status, char16_t* text, QString* out);

    velwin::IZorvaBot* bot_;
    FreeString free_;
    TakeNotice takeNotice_;
};

} // namespace talvoro::talk
