// The Lua states' small-block pool under Lua's allocation contract: a block
// keeps its bytes when it grows or shrinks, across size classes and past
// the largest, and a shrink never fails.
#include "blockpool.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace talvoro::scripts {
namespace {

TEST(BlockPool, BlocksKeepTheirBytesThroughEveryResize) {
    struct Block {
        unsigned char* p = nullptr;
        size_t size = 0;
        unsigned char mark = 0;
    };
    const auto fill = [](Block& b) { std::memset(b.p, b.mark, b.size); };
    const auto holds = [](const Block& b, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (b.p[i] != b.mark)
                return false;
        return true;
    };
    BlockPool pool;
    std::mt19937 random(36);
    std::uniform_int_distribution<size_t> size(1, 600); // either side of the largest class
    std::vector<Block> live;
    for (int step = 0; step < 20000; ++step) {
        const unsigned what = random() % 3;
        if (what == 0 || live.empty()) {
            Block b;
            b.size = size(random);
            b.mark = static_cast<unsigned char>(step);
            b.p = static_cast<unsigned char*>(pool.resize(nullptr, 0, b.size));
            ASSERT_NE(b.p, nullptr);
            fill(b);
            live.push_back(b);
        } else if (what == 1) {
            Block& b = live[random() % live.size()];
            const size_t to = size(random);
            auto* p = static_cast<unsigned char*>(pool.resize(b.p, b.size, to));
            ASSERT_NE(p, nullptr);
            b.p = p;
            ASSERT_TRUE(holds(b, std::min(b.size, to))) << b.size << " -> " << to;
            b.size = to;
            fill(b);
        } else {
            const size_t i = random() % live.size();
            ASSERT_TRUE(holds(live[i], live[i].size));
            pool.release(live[i].p, live[i].size);
            live.erase(live.begin() + std::ptrdiff_t(i));
        }
    }
    for (const Block& b : live) {
        EXPECT_TRUE(holds(b, b.size));
        pool.release(b.p, b.size);
    }
}

} // namespace
} // namespace talvoro::scripts
