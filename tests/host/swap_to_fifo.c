/* Preloaded into a command under test (LD_PRELOAD): the first stat() of the path named
   by FILTER_TEST_SWAP_PATH answers for the regular file that is there, and then the
   file is replaced with a FIFO, as if someone swapped it between the program's look at
   the name and its open. Every other call goes straight to the C library. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int swapped;

static void SwapAfterLook(const char* path) {
    const char* target = getenv("FILTER_TEST_SWAP_PATH");
    if (swapped || target == NULL || path == NULL || strcmp(path, target) != 0) return;
    swapped = 1;
    if (unlink(path) == 0) mkfifo(path, 0600);
}

int stat(const char* path, struct stat* st) {
    static int (*real)(const char*, struct stat*);
    if (real == NULL) real = (int (*)(const char*, struct stat*))dlsym(RTLD_NEXT, "stat");
    const int r = real(path, st);
    if (r == 0) SwapAfterLook(path);
    return r;
}

int stat64(const char* path, struct stat64* st) {
    static int (*real)(const char*, struct stat64*);
    if (real == NULL) real = (int (*)(const char*, struct stat64*))dlsym(RTLD_NEXT, "stat64");
    const int r = real(path, st);
    if (r == 0) SwapAfterLook(path);
    return r;
}
