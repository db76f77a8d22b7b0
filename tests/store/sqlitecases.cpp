// The shared table of cases on the embedded SQLite store.
#include "sqlitestore.h"
#include "storecases.h"

#include <QTemporaryDir>

namespace talvoro::store::testing {

namespace {

class SqliteUnderTest : public BackendUnderTest {
  public:
    bool start(QString* why) {
        store_ = std::make_unique<SqliteStore>(dir_.filePath("Keeper.db"), nullptr);
        const StoreResult r = store_->open();
        if (!r) *why = r.error;
        return r.ok;
    }
    KeeperStore& store() override { return *store_; }
    void reopen() override {
        store_.reset();
        QString why;
        ASSERT_TRUE(start(&why)) << why.toStdString();
    }

  private:
    QTemporaryDir dir_;
    std::unique_ptr<SqliteStore> store_;
};

StoreBackend sqliteBackend() {
    return {"Sqlite", [](QString* why) -> std::unique_ptr<BackendUnderTest> {
                auto b = std::make_unique<SqliteUnderTest>();
                if (!b->start(why)) return nullptr;
                return b;
            }};
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Embedded, StoreCases, ::testing::Values(sqliteBackend()), backendName);

} // namespace talvoro::store::testing
