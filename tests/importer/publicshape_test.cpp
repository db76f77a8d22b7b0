// The shape of the 93,000-category public set, generated: imported into a
// new personality with no category skipped and every file kept as written.
#include "../../bench/common/public_aiml.h"
#include "importer.h"
#include "importtest.h"
#include "initfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace velwin::import;
using importtest::readAll;

namespace {

} // namespace

TEST(PublicShape, NinetyThreeThousandCategoriesImportWithNoneSkipped) {
    char tmpl[] = "/tmp/importer-public-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    struct Cleanup {
        fs::path d;
        ~Cleanup() { fs::remove_all(d); }
    } cleanup{dir};

    const benchgen::PublicSet set = benchgen::generate_public(dir / "set", 93000, 48, 10);
    ASSERT_EQ(set.categories, 93000);
    EXPECT_EQ(set.multiWildcard, 2976); // 3.2%, as in the public set
    EXPECT_GT(set.topics, 100);
    EXPECT_GT(set.thats, 3000);
    EXPECT_GT(set.nonAscii, 500);

    ImportOptions o;
    o.inputs = {dir / "set"};
    o.into = dir / "p";
    ImportStats stats;
    ASSERT_EQ(runImport(o, stats), 0);
    EXPECT_TRUE(stats.standard);
    EXPECT_EQ(stats.categoriesWritten, 93000u);
    EXPECT_TRUE(stats.skipped.empty()) << stats.skipped.front().reason;
    EXPECT_TRUE(stats.refused.empty());
    ASSERT_EQ(stats.files.size(), 48u);
    for (const auto& f : stats.files) {
        EXPECT_EQ(f.how, "kept as written") << f.input;
        EXPECT_EQ(readAll(f.output), readAll(f.input)) << f.input;
    }
    EXPECT_TRUE(isStandardMode(parseInitFile(readAll(dir / "p/data/zorva.ini"))));
    std::size_t listed = 0;
    std::istringstream list(readAll(dir / "p/data/aiml.txt"));
    for (std::string line; std::getline(list, line);) ++listed;
    EXPECT_EQ(listed, 48u);
}
