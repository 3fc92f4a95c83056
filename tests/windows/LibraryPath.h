// The DLL the Windows suite loads: the one FILTER_LIBRARY names in the environment
// (the packaging check points it at an unpacked copy of the zip), else the build's.
#ifndef FILTER_TESTS_WINDOWS_LIBRARY_PATH_H
#define FILTER_TESTS_WINDOWS_LIBRARY_PATH_H

#include <cstdlib>

inline const char* FilterLibraryPath() {
    const char* path = std::getenv("FILTER_LIBRARY");
    return path != nullptr && *path != '\0' ? path : FILTER_LIBRARY_PATH;
}

#endif
