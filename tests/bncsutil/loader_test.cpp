// The robot's run-time loading of libbncsutil: where it looks and how a
// missing or unfit library fails.
#include "bncsutillibrary.h"
#include "testhex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

using talvoro::BncsutilLibrary;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "bncsutil-loader-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path sub(const std::string& name) const {
        fs::create_directories(path_ / name);
        return path_ / name;
    }

private:
    fs::path path_;
};

BncsutilLibrary::Options only(std::vector<std::string> folders) {
    BncsutilLibrary::Options o;
    o.folders = std::move(folders);
    o.useSystemPath = false;
    return o;
}

void expectQuietFailure(BncsutilLibrary& lib) {
    char out[32];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(lib.getVersionString(out), 0);
    EXPECT_EQ(lib.versionString(), "");
    EXPECT_FALSE(lib.hashPassword("pw", out));
    EXPECT_FALSE(lib.doubleHashPassword("pw", 0, 1, out));
    EXPECT_EQ(lib.nlsInit("user", "pw"), nullptr);
    EXPECT_FALSE(lib.nlsGetA(nullptr, out));
    EXPECT_FALSE(lib.nlsGetM1(nullptr, out, out, out));
    EXPECT_EQ(lib.nlsAccountCreate(nullptr, out, sizeof out), 0u);
    lib.nlsFree(nullptr);
    EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 0x5A));
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_FALSE(lib.errorText().empty());
    EXPECT_EQ(lib.loadedFrom(), "");
}

} // namespace

TEST(Loader, DefaultSearchFindsTheBuiltLibraryNextToTheProgram) {
    // Tests run from <build>/bin; the library is in <build>/lib.
    BncsutilLibrary lib;
    EXPECT_FALSE(lib.isLoaded()); // nothing happens before first use
    EXPECT_EQ(lib.versionString(), "1.4.0");
    ASSERT_TRUE(lib.isLoaded()) << lib.errorText();
    EXPECT_EQ(fs::canonical(lib.loadedFrom()), fs::canonical(BNCSUTIL_FILE));
    EXPECT_EQ(lib.errorText(), "");
}

TEST(Loader, CopyBesideAProgramIsUsedForEveryCall) {
    TempDir tmp;
    const fs::path empty = tmp.sub("empty"), prog = tmp.sub("prog");
    fs::copy_file(BNCSUTIL_FILE, prog / "libbncsutil.so");

    BncsutilLibrary lib(only({empty.string(), prog.string()}));
    char out[20] = {};
    ASSERT_TRUE(lib.hashPassword("password", out)) << lib.errorText();
    EXPECT_EQ(lib.loadedFrom(), (prog / "libbncsutil.so").string());
    EXPECT_EQ(talvoro::testing::toHex(out, 20), "ecc80d1d76e758c0b9da8c25ff106aff8e242916");
    ASSERT_TRUE(lib.doubleHashPassword("password", 0, 0x12345678, out));
    EXPECT_EQ(talvoro::testing::toHex(out, 20), "c73a13912736fe80d3bb7097dd1bb1ec458b7208");

    nls_t* h = lib.nlsInit("robot", "secret");
    ASSERT_NE(h, nullptr);
    char A[32], M1[20], buf[70];
    EXPECT_TRUE(lib.nlsGetA(h, A));
    EXPECT_TRUE(lib.nlsGetM1(h, M1, A, A));
    EXPECT_EQ(lib.nlsAccountCreate(h, buf, sizeof buf), 70u);
    lib.nlsFree(h);
}

TEST(Loader, MissingLibraryFailsQuietly) {
    TempDir tmp;
    BncsutilLibrary lib(only({tmp.sub("nothing-here").string()}));
    expectQuietFailure(lib);
    EXPECT_NE(lib.errorText().find("libbncsutil.so"), std::string::npos) << lib.errorText();
}

TEST(Loader, SystemSearchFailureIsReported) {
    TempDir tmp;
    BncsutilLibrary::Options o;
    o.fileName = "libbncsutil-not-installed.so";
    o.folders = {tmp.sub("none").string()};
    BncsutilLibrary lib(o);
    expectQuietFailure(lib);
    EXPECT_NE(lib.errorText().find("libbncsutil-not-installed.so"), std::string::npos);
}

TEST(Loader, UnfitFilesAreSkippedAndReported) {
    TempDir tmp;
    const fs::path junk = tmp.sub("junk"), partial = tmp.sub("partial"), good = tmp.sub("good");
    std::ofstream(junk / "libbncsutil.so") << "not a library";
    fs::copy_file(BNCSUTIL_PARTIAL_FAKE_FILE, partial / "libbncsutil.so");
    fs::copy_file(BNCSUTIL_FILE, good / "libbncsutil.so");

    {
        BncsutilLibrary lib(only({junk.string(), partial.string()}));
        expectQuietFailure(lib);
        EXPECT_NE(lib.errorText().find((junk / "libbncsutil.so").string()), std::string::npos)
            << lib.errorText();
        EXPECT_NE(lib.errorText().find("nls_get_M1"), std::string::npos) << lib.errorText();
    }
    {
        BncsutilLibrary lib(only({junk.string(), partial.string(), good.string()}));
        EXPECT_TRUE(lib.load());
        EXPECT_EQ(lib.loadedFrom(), (good / "libbncsutil.so").string());
        EXPECT_EQ(lib.errorText(), "");
    }
}
