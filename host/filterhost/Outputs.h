// Paths and output files of the commands: every output is opened before any work,
// so that a path that cannot be written fails first.
#ifndef FILTERHOST_OUTPUTS_H
#define FILTERHOST_OUTPUTS_H

#include "AudioFile.h"
#include "OutputFile.h"

#include <memory>
#include <string>

namespace filterhost::cli {

bool FileExists(const std::string& path);
bool MakeDirectory(const std::string& path);
std::string JoinPath(const std::string& dir, const std::string& name);
// Whether the last part of a path has an extension (a dot not at its start).
bool HasExtension(const std::string& path);

// An output opened now, so that a path that cannot be written fails before any work.
std::unique_ptr<OutputFile> PrepareOutput(const std::string& path);
// Writes all of `bytes` into a prepared output and completes it.
void Commit(OutputFile& f, const std::string& bytes);
void WriteTextFile(const std::string& path, const std::string& text);
void WriteAudioFile(const std::string& path, const Audio& audio);

} // namespace filterhost::cli

#endif
