// Run-time access to libbncsutil, the logon library, for the robot.
//
// The library is loaded by name the first time any call is made (or when
// load() is called): first "libbncsutil.so" beside the program (the
// executable's folder, then <exe folder>/../lib/ and, installed,
// <exe folder>/../lib/talvoro/), then the system's library path. If it cannot be loaded, every call fails quietly: the bool calls
// return false, nlsInit returns nullptr, nlsAccountCreate and
// getVersionString return 0, nlsFree does nothing. The first failure is
// remembered (no further searching); isLoaded() and errorText() tell the host
// what happened so it can write its one console line.
//
// Ownership: the object owns the loaded library and closes it when destroyed.
// Free every NLS handle (nlsFree) before that. Not thread-safe; use it from
// one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bncsutil/bncsutil.h"

namespace talvoro {

class BncsutilLibrary {
public:
    struct Options {
        std::string fileName = "libbncsutil.so";
        // Folders searched first, in order; empty means the default
        // (the executable's folder, then its ../lib and ../lib/talvoro).
        std::vector<std::string> folders;
        // Then try the bare name through the system's library search.
        bool useSystemPath = true;
    };

    BncsutilLibrary();
    explicit BncsutilLibrary(Options options);
    ~BncsutilLibrary();
    BncsutilLibrary(const BncsutilLibrary&) = delete;
    BncsutilLibrary& operator=(const BncsutilLibrary&) = delete;

    // Loads the library unless already tried; true when it is available.
    bool load();
    bool isLoaded() const { return handle_ != nullptr; }
    // Why loading failed ("" while loaded or not yet tried).
    const std::string& errorText() const { return error_; }
    // The file that was loaded ("" when none), or the bare name when the
    // system's search found it.
    const std::string& loadedFrom() const { return loadedFrom_; }

    // The library's calls; buffers are the caller's and of the sizes in the names.
    int getVersionString(char* out12);
    // The version text, "" when the library is missing.
    std::string versionString();
    bool hashPassword(const char* password, char* out20);
    bool doubleHashPassword(const char* password, uint32_t clientToken, uint32_t serverToken,
                            char* out20);
    nls_t* nlsInit(const char* username, const char* password);
    bool nlsGetA(nls_t* nls, char* out32);
    bool nlsGetM1(nls_t* nls, char* out20, const char* B32, const char* salt32);
    unsigned long nlsAccountCreate(nls_t* nls, char* buf, unsigned long bufSize);
    void nlsFree(nls_t* nls);

    // The folder of the running executable ("" if unknown).
    static std::string programFolder();

private:
    bool tryOpen(const std::string& path);
    bool bindSymbols();

    Options options_;
    bool tried_ = false;
    void* handle_ = nullptr;
    std::string error_;
    std::string loadedFrom_;

    bncsutil_getVersionString_fn getVersionString_ = nullptr;
    hashPassword_fn hashPassword_ = nullptr;
    doubleHashPassword_fn doubleHashPassword_ = nullptr;
    nls_init_fn nlsInit_ = nullptr;
    nls_get_A_fn nlsGetA_ = nullptr;
    nls_get_M1_fn nlsGetM1_ = nullptr;
    nls_account_create_fn nlsAccountCreate_ = nullptr;
    nls_free_fn nlsFree_ = nullptr;
};

} // namespace talvoro
