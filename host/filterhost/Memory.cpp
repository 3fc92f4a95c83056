/*
 * Works out how much memory the process may still take and how much it holds, from /proc, the
 * resource limits and the C library, each only where the platform has it. AvailableMemory and
 * HeapInUse give -1 for an unknown figure. Separately, the work in progress is recorded under a
 * mutex and later turned into the text of a failure.
 */
#include "Memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace filterhost::cli {
namespace {

// Guards the two values below together, so a message never pairs one job's name with another's
// estimate.
std::mutex contextMutex;
std::string contextWork;
int64_t contextEstimate = -1;

#if defined(__linux__)
// A number of kB from a "Name:   123 kB" line of a /proc file, or -1.
int64_t ProcKilobytes(const char* path, const char* name) {
    std::FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    int64_t value = -1;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof(line), f)) {
        // The colon test rejects longer names that merely begin with `name`.
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            value = std::strtoll(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}
#endif

// A negative value means unknown and gives way to the other: (-1, 500) gives 500, and (-1, -1)
// stays -1.
int64_t Smaller(int64_t a, int64_t b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return a < b ? a : b;
}

} // namespace

int64_t AvailableMemory(int64_t addressSpace) {
    (void)addressSpace; // where there is no RLIMIT_AS
    int64_t available = -1;
#if defined(__linux__)
    const int64_t kb = ProcKilobytes("/proc/meminfo", "MemAvailable");
    if (kb >= 0) available = kb * 1024;
#endif
#if !defined(_WIN32)
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        int64_t used = 0;
#if defined(__linux__)
        const int64_t vm = ProcKilobytes("/proc/self/status", "VmSize");
        if (vm > 0) used = vm * 1024;
#endif
        const int64_t cap = static_cast<int64_t>(limit.rlim_cur);
        used += addressSpace;
        // With a cap of 4 GB, 1 GB in use and 0.5 GB for stacks, 2.5 GB remain. An exceeded cap
        // gives 0, because a negative result would read as unknown.
        available = Smaller(available, cap > used ? cap - used : 0);
    }
#endif
    if (const char* text = std::getenv("FILTERHOST_MEMORY_LIMIT")) {
        char* end = nullptr;
        const long long v = std::strtoll(text, &end, 10);
        // Only a whole non-negative number counts: "512M" is ignored. The value can lower a known
        // figure but never raise it.
        if (end != text && *end == '\0' && v >= 0) available = Smaller(available, v);
    }
    return available;
}

int64_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    const struct mallinfo2 m = mallinfo2();
    const int64_t heap = static_cast<int64_t>(m.uordblks + m.hblkhd);
#if defined(__linux__)
    // The private writable mappings beyond malloc's own (its arenas and its mapped blocks):
    // the pages the plug-in maps for itself. The rest of VmData (the program's data, thread
    // stacks) stays as it is around a build.
    const int64_t data = ProcKilobytes("/proc/self/status", "VmData");
    // VmData already contains malloc's arenas and mapped blocks, so they are subtracted to avoid
    // counting them twice.
    if (data >= 0) return heap + data * 1024 - static_cast<int64_t>(m.arena + m.hblkhd);
#endif
    return heap;
#else
    return -1;
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

int64_t ThreadStackBytes() {
#if !defined(_WIN32)
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<int64_t>(limit.rlim_cur);
    // An assumed size for when no finite limit can be read.
    return int64_t(8) << 20;
#else
    return int64_t(2) << 20;
#endif
}

std::string FormatBytes(int64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    // Units are decimal and chosen before rounding, so 999999999 prints as "1000 MB".
    if (b >= 1e9)
        std::snprintf(text, sizeof(text), "%.1f GB", b / 1e9);
    else if (b >= 1e6)
        std::snprintf(text, sizeof(text), "%.0f MB", b / 1e6);
    else
        std::snprintf(text, sizeof(text), "%.0f kB", b / 1e3);
    return text;
}

void SetMemoryContext(const std::string& work, int64_t estimate) {
    std::lock_guard<std::mutex> lock(contextMutex);
    contextWork = work;
    contextEstimate = estimate;
}

std::string OutOfMemoryMessage() {
    std::lock_guard<std::mutex> lock(contextMutex);
    if (contextWork.empty()) return "not enough memory";
    std::string text = "not enough memory for " + contextWork;
    if (contextEstimate > 0) text += " (about " + FormatBytes(contextEstimate) + " needed)";
    return text;
}

} // namespace filterhost::cli
