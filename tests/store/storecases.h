// One table of cases that every keeper store backend must pass. Each test
// program instantiates it with the backends it can make:
//
//   INSTANTIATE_TEST_SUITE_P(Sqlite, StoreCases, ::testing::Values(sqliteBackend()), backendName);
#pragma once

#include "keeperstore.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace talvoro::store::testing {

// An opened store with whatever it lives in (a temporary folder, a database
// on the run's server), kept for the test's lifetime.
class BackendUnderTest {
  public:
    virtual ~BackendUnderTest() = default;
    virtual KeeperStore& store() = 0;
    // Closes the store and opens the same data again through a new one.
    virtual void reopen() = 0;
};

struct StoreBackend {
    std::string name;
    // Empty when the backend cannot run here (the reason in `why`).
    std::function<std::unique_ptr<BackendUnderTest>(QString* why)> make;
};

inline void PrintTo(const StoreBackend& backend, std::ostream* os) { *os << backend.name; }

inline std::string backendName(const ::testing::TestParamInfo<StoreBackend>& info) { return info.param.name; }

class StoreCases : public ::testing::TestWithParam<StoreBackend> {
  protected:
    void SetUp() override {
        QString why;
        backend_ = GetParam().make(&why);
        ASSERT_TRUE(backend_) << why.toStdString();
    }
    KeeperStore& store() { return backend_->store(); }
    void reopen() { backend_->reopen(); }

  private:
    std::unique_ptr<BackendUnderTest> backend_;
};

} // namespace talvoro::store::testing
