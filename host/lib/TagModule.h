// What the program and its tag library module (TagCopy.cpp, built as a library of its
// own that links TagLib) agree on: the module's file name and its one entry point.
#ifndef FILTERHOST_TAG_MODULE_H
#define FILTERHOST_TAG_MODULE_H

#include "Tags.h"

#define FILTERHOST_TAG_MODULE_EXPORT __attribute__((visibility("default")))

namespace filterhost {

// Looked for beside the default plug-in (the install tree's library folder), then by
// name through the program's RUNPATH.
constexpr const char* kTagModuleFile = "libfilterhost_tags.so";

// int filterhost_copy_tags_1(from, fromKind, to, toKind, copied): CopyTags's work for
// two files of the kinds given (TagKind values). 1 when there was nothing to copy or it
// was copied (*copied fields and pictures), 0 when the output's tags could not be written.
constexpr const char* kTagModuleEntry = "filterhost_copy_tags_1";
using TagModuleEntry = int (*)(const char* from, int fromKind, const char* to, int toKind,
                               int* copied);

} // namespace filterhost

#endif
