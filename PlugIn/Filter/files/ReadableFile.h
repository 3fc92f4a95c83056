// The one way this product opens a file for reading: taps, impulse responses, saved
// states and audio inputs all come through OpenForReading.
//
// The open never waits. A name that is not a regular file (a directory, a device, a
// FIFO, a socket) is refused before it is opened, and on POSIX systems the open itself
// is non-blocking and the decision is made again on the opened descriptor, so a file
// swapped for a FIFO between the two looks is refused too and nothing hangs. Where the
// caller reads a stream on purpose (a command's input named as a pipe), it says so
// with Accept::FilesAndStreams: FIFOs, character devices and sockets are then opened
// (still without waiting for a writer) and read as streams.
#ifndef FILTER_FILES_READABLE_FILE_H
#define FILTER_FILES_READABLE_FILE_H

#include <cstdint>
#include <cstdio>

namespace filterfiles {

enum class Accept {
    RegularFiles,   // taps, impulse responses, states named by a host or a saved setting
    FilesAndStreams // an input a person named on a command line: pipes are fine
};

enum class Refusal {
    None,
    Missing,    // no such file (or an empty name)
    NotAFile,   // a directory, or a device, FIFO or socket where only files are taken
    Unreadable, // it exists but cannot be opened for reading (permissions, ...)
};

struct Opened {
    int fd = -1;             // the open descriptor, blocking reads; -1 when refused
    int64_t size = -1;       // bytes of a regular file; -1 for a stream
    Refusal refusal = Refusal::None;
    int error = 0;           // errno behind Unreadable
};

// The caller owns `fd` (close it, or hand it to fdopen/sf_open_fd).
Opened OpenForReading(const char* path, Accept accept = Accept::RegularFiles);

// The same as a stdio stream for binary reading; null when refused (`opened`, if
// given, says why and carries the size).
std::FILE* OpenFileForReading(const char* path, Accept accept = Accept::RegularFiles,
                              Opened* opened = nullptr);

// "no such file", "not a regular file", "permission denied", ... for messages that
// name the path themselves.
const char* Describe(const Opened& opened);

} // namespace filterfiles

#endif
