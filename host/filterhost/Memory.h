// Memory for process: what the machine has for this run, the heap in use, and the line
// that a run which cannot fit, or an allocation that fails, ends with.
#ifndef FILTERHOST_MEMORY_H
#define FILTERHOST_MEMORY_H

#include <cstdint>
#include <string>

namespace filterhost::cli {

// Bytes this process may still obtain: the smaller of the system's available memory
// (MemAvailable) and what RLIMIT_AS leaves beside the address space in use; the
// environment variable FILTERHOST_MEMORY_LIMIT (bytes) caps it further (the tests set it).
// `addressSpace` is what the run reserves besides (thread stacks), counted against
// RLIMIT_AS only. -1 when nothing is known.
int64_t AvailableMemory(int64_t addressSpace = 0);

// Bytes of heap the process holds (glibc's count, mmapped blocks included), on Linux with
// the private writable mappings made outside malloc (the plug-in maps its large zeroed
// buffers itself) and the program's constant data and stacks, so that a difference of two
// calls is what was obtained between them; -1 where the C library does not say.
int64_t HeapInUse();

// Gives the heap's free memory back to the system where the C library can (the builds'
// passing buffers, which would otherwise stay resident through the run).
void ReturnFreeMemory();

// Address space a thread's stack reserves (counted against RLIMIT_AS).
int64_t ThreadStackBytes();

// "1.2 GB", "310 MB", "12 kB".
std::string FormatBytes(int64_t bytes);

// The work that allocations serve, for the line an allocation failure becomes: "2 channels
// at 65536 taps" and the estimate, once known.
void SetMemoryContext(const std::string& work, int64_t estimate);
// "not enough memory for <work> (about <estimate> needed)" or, before any work is known,
// "not enough memory".
std::string OutOfMemoryMessage();

} // namespace filterhost::cli

#endif
