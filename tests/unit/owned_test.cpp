// The holder of the core's big buffers: each buffer is released once, by its own release,
// on every way out of a scope; a buffer given up is not released.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "common/owned.h"

using namespace quill;

namespace {

int released = 0;
uint64_t released_size = 0;

void count_release(int *p, uint64_t size) {
    released++;
    released_size = size;
    delete p;
}

int scoped(bool fail_early) {
    const Owned<int> held(new int(7), 42, count_release);
    if (fail_early) return 1;
    return *held.get();
}

TEST(Owned, ReleasesOnceOnEveryWayOut) {
    released = 0;
    EXPECT_EQ(scoped(true), 1);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(released_size, 42u);
    EXPECT_EQ(scoped(false), 7);
    EXPECT_EQ(released, 2);
}

TEST(Owned, EmptyTakenMovedAndReset) {
    released = 0;
    {
        const Owned<int> none(nullptr, 1, count_release);
        EXPECT_FALSE(none);
    }
    { Owned<int> none; }
    EXPECT_EQ(released, 0); // nothing to release
    int *kept = nullptr;
    {
        Owned<int> held(new int(3), 1, count_release);
        kept = held.take();
        EXPECT_FALSE(held);
    }
    EXPECT_EQ(released, 0);
    delete kept;
    {
        Owned<int> a(new int(1), 1, count_release);
        Owned<int> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_TRUE(b);
        Owned<int> c(new int(2), 1, count_release);
        c = std::move(b); // c's own buffer is released now
        EXPECT_EQ(released, 1);
        c.reset();
        EXPECT_EQ(released, 2);
        c.reset();
    }
    EXPECT_EQ(released, 2);
    // std::malloc buffers
    {
        const Owned<double> m = owned_malloc(static_cast<double *>(std::malloc(64)));
        EXPECT_TRUE(m);
    }
}

} // namespace
