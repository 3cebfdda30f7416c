// The machine's memory as the operating system reports it.
#include <gtest/gtest.h>

#include "system_memory.h"

namespace {

TEST(SystemMemory, PhysicalIsKnownAndAvailableFitsInIt) {
    const uint64_t physical = quill::physical_memory_bytes();
    const uint64_t available = quill::available_memory_bytes();
#if defined(__linux__) || defined(_WIN32)
    // Any machine that runs these tests has more than 64 MB and reports it.
    EXPECT_GT(physical, uint64_t(64) << 20);
    EXPECT_GT(available, 0u);
#endif
    if (physical && available) {
        EXPECT_LE(available, physical);
    }
}

} // namespace
