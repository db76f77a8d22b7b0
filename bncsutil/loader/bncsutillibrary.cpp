#include "bncsutillibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace talvoro {

BncsutilLibrary::BncsutilLibrary() : BncsutilLibrary(Options{}) {}

BncsutilLibrary::BncsutilLibrary(Options options) : options_(std::move(options)) {
    if (options_.folders.empty()) {
        const std::string exe = programFolder();
        if (!exe.empty()) {
            options_.folders.push_back(exe);
            options_.folders.push_back(exe + "/../lib");
            options_.folders.push_back(exe + "/../lib/talvoro"); // installed
        }
    }
}

BncsutilLibrary::~BncsutilLibrary() {
    if (handle_)
        dlclose(handle_);
}

std::string BncsutilLibrary::programFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

bool BncsutilLibrary::tryOpen(const std::string& path) {
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ += (error_.empty() ? "" : "; ") + std::string(why ? why : path + ": cannot load");
        return false;
    }
    if (!bindSymbols()) {
        dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    loadedFrom_ = path;
    error_.clear();
    return true;
}

bool BncsutilLibrary::load() {
    if (tried_)
        return isLoaded();
    tried_ = true;
    for (const auto& folder : options_.folders) {
        const std::string path = folder + "/" + options_.fileName;
        // A folder without the file is no error worth reporting.
        if (access(path.c_str(), F_OK) == 0 && tryOpen(path))
            return true;
    }
    if (options_.useSystemPath && tryOpen(options_.fileName))
        return true;
    if (error_.empty())
        error_ = options_.fileName + " not found";
    return false;
}

bool BncsutilLibrary::bindSymbols() {
    std::string missing;
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle_, name));
        if (!fn)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
    };
    bind(getVersionString_, "bncsutil_getVersionString");
    bind(hashPassword_, "hashPassword");
    bind(doubleHashPassword_, "doubleHashPassword");
    bind(nlsInit_, "nls_init");
    bind(nlsGetA_, "nls_get_A");
    bind(nlsGetM1_, "nls_get_M1");
    bind(nlsAccountCreate_, "nls_account_create");
    bind(nlsFree_, "nls_free");
    if (missing.empty())
        return true;
    error_ += (error_.empty() ? "" : "; ") + options_.fileName + " lacks " + missing;
    getVersionString_ = nullptr;
    hashPassword_ = nullptr;
    doubleHashPassword_ = nullptr;
    nlsInit_ = nullptr;
    nlsGetA_ = nullptr;
    nlsGetM1_ = nullptr;
    nlsAccountCreate_ = nullptr;
    nlsFree_ = nullptr;
    return false;
}

int BncsutilLibrary::getVersionString(char* out12) {
    return load() ? getVersionString_(out12) : 0;
}

std::string BncsutilLibrary::versionString() {
    char buf[12] = {};
    const int n = getVersionString(buf);
    return std::string(buf, n > 0 && n <= 12 ? size_t(n) : 0);
}

bool BncsutilLibrary::hashPassword(const char* password, char* out20) {
    if (!load())
        return false;
    hashPassword_(password, out20);
    return true;
}

bool BncsutilLibrary::doubleHashPassword(const char* password, uint32_t clientToken,
                                         uint32_t serverToken, char* out20) {
    if (!load())
        return false;
    doubleHashPassword_(password, clientToken, serverToken, out20);
    return true;
}

nls_t* BncsutilLibrary::nlsInit(const char* username, const char* password) {
    return load() ? nlsInit_(username, password) : nullptr;
}

bool BncsutilLibrary::nlsGetA(nls_t* nls, char* out32) {
    if (!load())
        return false;
    nlsGetA_(nls, out32);
    return true;
}

bool BncsutilLibrary::nlsGetM1(nls_t* nls, char* out20, const char* B32, const char* salt32) {
    if (!load())
        return false;
    nlsGetM1_(nls, out20, B32, salt32);
    return true;
}

unsigned long BncsutilLibrary::nlsAccountCreate(nls_t* nls, char* buf, unsigned long bufSize) {
    return load() ? nlsAccountCreate_(nls, buf, bufSize) : 0;
}

void BncsutilLibrary::nlsFree(nls_t* nls) {
    if (load())
        nlsFree_(nls);
}

} // namespace talvoro
