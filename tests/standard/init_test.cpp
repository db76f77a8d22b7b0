// The init file chooses the mode by the whole key "aimlmode"; a path or a
// comment that merely mentions it leaves the native dialect.
#include "standard_testutil.h"

TEST(StandardInit, ModeKey) {
    struct Row {
        const char* init;
        bool standard;
    };
    const Row rows[] = {
        {"aimlmode=standard\n", true},
        {"aimlmode = standard   # imported\n", true},
        {"aimlmode=native\n", false},
        {"# aimlmode=standard\n", false},
        {"personfile=data/aimlmode=standard.txt\n", false},
        {"aimlmode=standard\naimlmode=other\n", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.init);
        enginetest::reset_core();
        enginetest::ScratchDir dir;
        enginetest::write_file(dir.path() / "data/zorva.ini", r.init);
        enginetest::InDir in(dir.path());
        velwin::start_common("data/zorva.ini");
        EXPECT_EQ(velwin::core().settings.standard, r.standard);
    }
    enginetest::reset_core();
}
