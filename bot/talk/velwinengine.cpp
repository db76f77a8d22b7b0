#include "velwinengine.h"

#include "codepage.h"
#include "velwin/zorvabot.h"
#include "velwinhost.h"

namespace talvoro::talk {

namespace {

std::u16string wide(const QByteArray& text) {
    return fromCp1252(text).toStdU16String();
}

} // namespace

std::unique_ptr<VelwinEngine> VelwinEngine::load(const std::string& libraryPath,
                                                 std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return std::unique_ptr<VelwinEngine>();
    };
    velwin::host::Library lib;
    std::string why;
    if (!velwin::host::load_library(libraryPath, lib, &why))
        return fail(why);
    if (!lib.freeString)
        return fail(libraryPath + " is not a velwin engine library");
    velwin::IZorvaBot* bot = nullptr;
    if (!velwin::host::create_instance(lib, velwin::kClsidZorvaBot, velwin::kIidZorvaBot,
                                       reinterpret_cast<void**>(&bot), &why))
        return fail(why);
    return adopt(bot, lib.freeString, lib.takeNotice);
}

std::unique_ptr<VelwinEngine> VelwinEngine::adopt(velwin::IZorvaBot* bot, FreeString freeString,
                                                 TakeNotice takeNotice) {
    return std::unique_ptr<VelwinEngine>(new VelwinEngine(bot, freeString, takeNotice));
}

ZorvaBinding::CreateEngine VelwinEngine::creator(std::string libraryPath) {
    return [libraryPath](QString* error) -> std::unique_ptr<EngineObject> {
        std::string why;
        auto engine = load(libraryPath, &why);
        if (!engine && error)
            *error = QString::fromStdString(why);
        return engine;
    };
}

VelwinEngine::~VelwinEngine() {
    bot_->Release();
}

int32_t VelwinEngine::initialize(const QByteArray& path, int32_t* retVal) {
    return bot_->initialize(wide(path).c_str(), retVal);
}

int32_t VelwinEngine::loadvars(const QByteArray& path, int32_t* retVal) {
    return bot_->loadvars(wide(path).c_str(), retVal);
}

int32_t VelwinEngine::takeText(int32_t status, char16_t* text, QByteArray* out) {
    if (status == velwin::kOk && text && out)
        *out = toCp1252(QString::fromUtf16(text));
    if (free_)
        free_(text);
    return status;
}

int32_t VelwinEngine::respond(const QByteArray& text, QByteArray* reply) {
    char16_t* out = nullptr;
    const int32_t status = bot_->respond(wide(text).c_str(), &out);
    return takeText(status, out, reply);
}

int32_t VelwinEngine::stripurl(const QByteArray& text, QByteArray* result) {
    char16_t* out = nullptr;
    const int32_t status = bot_->stripurl(wide(text).c_str(), &out);
    return takeText(status, out, result);
}

int32_t VelwinEngine::setUserName(const QByteArray& name) {
    return bot_->put_UserName(wide(name).c_str());
}

int32_t VelwinEngine::takeText(int32_t status, char16_t* text, QString* out) {
    if (status == velwin::kOk && text && out)
        *out = QString::fromUtf16(text);
    if (free_)
        free_(text);
    return status;
}

int32_t VelwinEngine::respondText(const QString& text, QString* reply) {
    char16_t* out = nullptr;
    const int32_t status = bot_->respond(text.toStdU16String().c_str(), &out);
    return takeText(status, out, reply);
}

int32_t VelwinEngine::stripurlText(const QString& text, QString* result) {
    char16_t* out = nullptr;
    const int32_t status = bot_->stripurl(text.toStdU16String().c_str(), &out);
    return takeText(status, out, result);
}

int32_t VelwinEngine::setUserNameText(const QString& name) {
    return bot_->put_UserName(name.toStdU16String().c_str());
}

int32_t VelwinEngine::botName(QString* name) {
    char16_t* out = nullptr;
    const int32_t status = bot_->get_BotName(&out);
    return takeText(status, out, name);
}

bool VelwinEngine::takeNotice(QString* text) {
    char16_t* notice = takeNotice_ ? takeNotice_() : nullptr;
    if (!notice)
        return false;
    if (text)
        *text = QString::fromUtf16(notice);
    if (free_)
        free_(notice);
    return true;
}

} // namespace talvoro::talk
