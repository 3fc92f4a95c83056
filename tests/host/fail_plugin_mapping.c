/* Preloaded into a command under test (LD_PRELOAD): page mappings that the plug-in
   library (a file whose name holds "libFilter") asks for through mmap are counted, and the
   one numbered by FILTER_TEST_FAIL_MAPPING (1 the first) fails with ENOMEM, as when memory
   runs out in the middle of a build. With FILTER_TEST_FAIL_MAPPING_WORKERS set, only the
   mappings asked for on threads other than the main one count. Every other call goes
   straight to the C library. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_long counted;

static int FromPlugin(const void* caller) {
    Dl_info info;
    return caller != NULL && dladdr(caller, &info) != 0 && info.dli_fname != NULL &&
           strstr(info.dli_fname, "libFilter") != NULL;
}

static int Refused(const void* caller, int flags) {
    const char* which = getenv("FILTER_TEST_FAIL_MAPPING");
    if (which == NULL || !(flags & MAP_ANONYMOUS) || !FromPlugin(caller)) return 0;
    if (getenv("FILTER_TEST_FAIL_MAPPING_WORKERS") != NULL &&
        (pid_t)syscall(SYS_gettid) == getpid())
        return 0;
    return atomic_fetch_add(&counted, 1) + 1 == atol(which);
}

void* mmap(void* at, size_t length, int prot, int flags, int fd, off_t offset) {
    static void* (*real)(void*, size_t, int, int, int, off_t);
    if (Refused(__builtin_return_address(0), flags)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    if (real == NULL) real = (void* (*)(void*, size_t, int, int, int, off_t))dlsym(RTLD_NEXT, "mmap");
    return real(at, length, prot, flags, fd, offset);
}

void* mmap64(void* at, size_t length, int prot, int flags, int fd, off64_t offset) {
    static void* (*real)(void*, size_t, int, int, int, off64_t);
    if (Refused(__builtin_return_address(0), flags)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    if (real == NULL)
        real = (void* (*)(void*, size_t, int, int, int, off64_t))dlsym(RTLD_NEXT, "mmap64");
    return real(at, length, prot, flags, fd, offset);
}
