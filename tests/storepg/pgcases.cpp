// The shared table of cases on the PostgreSQL store, each case on a fresh
// database of the run's server.
#include "pgstores.h"
#include "storecases.h"

namespace talvoro::store::testing {

namespace {

class PgUnderTest : public BackendUnderTest {
  public:
    bool start(QString* why) {
        if (!talvoro::testing::PgEnvironment::server()) {
            *why = "no PostgreSQL server: " + talvoro::testing::PgEnvironment::startError();
            return false;
        }
        database_ = talvoro::testing::freshDatabase();
        return open(why);
    }
    KeeperStore& store() override { return *pg_->store; }
    void reopen() override {
        pg_.reset();
        QString why;
        ASSERT_TRUE(open(&why)) << why.toStdString();
    }

  private:
    bool open(QString* why) {
        pg_ = talvoro::testing::makePgStore(database_, "RobotA");
        const StoreResult r = pg_->store->open();
        if (!r) *why = r.error;
        return r.ok;
    }
    QString database_;
    std::unique_ptr<talvoro::testing::TestPgStore> pg_;
};

StoreBackend pgBackend() {
    return {"Pg", [](QString* why) -> std::unique_ptr<BackendUnderTest> {
                auto b = std::make_unique<PgUnderTest>();
                if (!b->start(why)) return nullptr;
                return b;
            }};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Shared, StoreCases, ::testing::Values(pgBackend()), backendName);

} // namespace talvoro::store::testing
