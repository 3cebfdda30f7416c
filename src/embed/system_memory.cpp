// Physical and available memory of the machine, from the operating system.
#include "system_memory.h"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach/mach.h>
#endif

namespace quill {

// Asks the operating system for its memory figures and turns them into a ceiling for one call's
// heap. The two queries choose their system interface at compile time and report failure as 0,
// which memory_limit treats as "no bound from this source" rather than as no memory. Nothing is
// cached, so each call sees the current state. Byte counts that would overflow 64 bits saturate at
// UINT64_MAX instead of wrapping to a small number.
uint64_t physical_memory_bytes() {
#if defined(_WIN32)
    MEMORYSTATUSEX s;
    // The call reads this size to tell which structure it was given, and fails unless it is set
    // beforehand.
    s.dwLength = sizeof(s);
    if (!GlobalMemoryStatusEx(&s)) return 0;
    return uint64_t(s.ullTotalPhys);
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    const uint64_t p = uint64_t(pages), s = uint64_t(page_size);
    if (p > UINT64_MAX / s) return UINT64_MAX;
    return p * s;
#else
    return 0;
#endif
}

#if defined(__linux__)
// The "MemAvailable:" line of /proc/meminfo, in kB; 0 when absent (kernels before 3.14).
static uint64_t meminfo_available() {
    std::FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    uint64_t result = 0;
    while (std::fgets(line, sizeof(line), f)) {
        unsigned long long kb = 0;
        // 13 is the length of the label, so parsing starts just after the colon; %llu skips the
        // padding blanks.
        if (std::strncmp(line, "MemAvailable:", 13) == 0 &&
            std::sscanf(line + 13, "%llu", &kb) == 1) {
            result = kb > UINT64_MAX / 1024 ? UINT64_MAX : uint64_t(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}
#endif

uint64_t available_memory_bytes() {
#if defined(_WIN32)
    MEMORYSTATUSEX s;
    s.dwLength = sizeof(s);
    if (!GlobalMemoryStatusEx(&s)) return 0;
    return uint64_t(s.ullAvailPhys);
#elif defined(__linux__)
    const uint64_t available = meminfo_available();
    // A zero, from a missing file or line, falls through to the count of free pages, which leaves
    // out reclaimable page cache and so tends to be lower.
    if (available) return available;
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    const uint64_t p = uint64_t(pages), s = uint64_t(page_size);
    return p > UINT64_MAX / s ? UINT64_MAX : p * s;
#else
    return 0;
#endif
#elif defined(__APPLE__)
    // Free pages and those the system gives back without writing them out (inactive and
    // speculative ones), as Activity Monitor counts what is available.
    vm_statistics64_data_t vm;
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    const mach_port_t host = mach_host_self();
    const kern_return_t rc =
        host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&vm), &count);
    // mach_host_self adds a reference to the port; it is dropped before rc is tested, so the
    // failure path releases it too.
    mach_port_deallocate(mach_task_self(), host);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (rc != KERN_SUCCESS || page_size <= 0) return 0;
    const uint64_t pages =
        uint64_t(vm.free_count) + uint64_t(vm.inactive_count) + uint64_t(vm.speculative_count);
    const uint64_t s = uint64_t(page_size);
    return pages > UINT64_MAX / s ? UINT64_MAX : pages * s;
#else
    return 0;
#endif
}

// With no budget, a need of 100 MiB, 6 GiB available and 2 GiB reusable, the limit is (6 + 2) / 2
// = 4 GiB, or the physical memory if that is smaller.
uint64_t memory_limit(uint64_t max_memory, uint64_t need, uint64_t (*reusable)()) {
    const uint64_t physical = physical_memory_bytes();
    uint64_t limit = max_memory ? max_memory : UINT64_MAX;
    if (!max_memory && need > SMALL_NEED) {
        uint64_t available = available_memory_bytes();
        // When the available memory is unknown, reusable is not consulted: its bytes alone would
        // pass for the whole supply and give a far too small limit.
        if (available) {
            const uint64_t more = reusable ? reusable() : 0;
            available = available > UINT64_MAX - more ? UINT64_MAX : available + more;
            limit = available / 2;
        }
    }
    // On a system that overcommits, a call beyond the physical memory would not fail but
    // meet the OOM killer.
    return physical && physical < limit ? physical : limit;
}

} // namespace quill
