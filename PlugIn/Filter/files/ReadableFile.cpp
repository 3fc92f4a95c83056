#include "ReadableFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace filterfiles {

namespace {

Opened Refused(Refusal why, int error = 0) {
    Opened r;
    r.refusal = why;
    r.error = error;
    return r;
}

Refusal FromErrno(int e) {
    return (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG) ? Refusal::Missing
                                                                : Refusal::Unreadable;
}

#if !defined(_WIN32)
bool Streamable(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode); }

// Whether a file of this mode may be read under `accept`.
bool Taken(mode_t mode, Accept accept) {
    return S_ISREG(mode) || (accept == Accept::FilesAndStreams && Streamable(mode));
}
#endif

} // namespace

Opened OpenForReading(const char* path, Accept accept) {
    if (path == nullptr || path[0] == '\0') return Refused(Refusal::Missing, ENOENT);
#if defined(_WIN32)
    (void)accept; // pipes have no names a Windows user types: regular files only
    struct _stati64 before;
    if (_stati64(path, &before) != 0) return Refused(FromErrno(errno), errno);
    if ((before.st_mode & _S_IFMT) != _S_IFREG) return Refused(Refusal::NotAFile);
    const int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return Refused(FromErrno(errno), errno);
    struct _stati64 after;
    if (_fstati64(fd, &after) != 0 || (after.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return Refused(Refusal::NotAFile);
    }
    Opened r;
    r.fd = fd;
    r.size = static_cast<int64_t>(after.st_size);
    return r;
#else
    struct stat before;
    if (stat(path, &before) != 0) return Refused(FromErrno(errno), errno);
    if (!Taken(before.st_mode, accept)) return Refused(Refusal::NotAFile);
    // Non-blocking: a FIFO opens at once instead of waiting for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Refused(FromErrno(errno), errno);
    // The decision that counts is the one about the file now open.
    struct stat after;
    if (fstat(fd, &after) != 0 || !Taken(after.st_mode, accept)) {
        close(fd);
        return Refused(Refusal::NotAFile);
    }
    if (S_ISFIFO(after.st_mode)) {
        // A FIFO the caller reads on purpose: wait, as an ordinary open would, until a
        // writer has come (the non-blocking descriptor reads an end of file before
        // that). poll() reports a hang-up only once a writer has come and gone, so what
        // a writer that has already finished left in the FIFO is still read.
        struct pollfd ready = {fd, POLLIN, 0};
        while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
        }
    }
    // Reads block as usual from here.
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    Opened r;
    r.fd = fd;
    r.size = S_ISREG(after.st_mode) ? static_cast<int64_t>(after.st_size) : -1;
    return r;
#endif
}

std::FILE* OpenFileForReading(const char* path, Accept accept, Opened* opened) {
    Opened r = OpenForReading(path, accept);
    std::FILE* f = nullptr;
    if (r.fd >= 0) {
#if defined(_WIN32)
        f = _fdopen(r.fd, "rb");
        if (f == nullptr) _close(r.fd);
#else
        f = fdopen(r.fd, "rb");
        if (f == nullptr) close(r.fd);
#endif
        if (f == nullptr) r = Refused(Refusal::Unreadable, errno);
    }
    if (opened != nullptr) *opened = r;
    return f;
}

const char* Describe(const Opened& opened) {
    switch (opened.refusal) {
    case Refusal::None:
        return "opened";
    case Refusal::Missing:
        return "no such file";
    case Refusal::NotAFile:
        return "not a regular file";
    case Refusal::Unreadable:
        return opened.error != 0 ? std::strerror(opened.error) : "cannot be read";
    }
    return "cannot be read";
}

} // namespace filterfiles
