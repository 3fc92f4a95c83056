// Where a command's output goes, chosen the way users of sox and ffmpeg expect:
//  - "-": standard output;
//  - a FIFO, a character device (Windows: a device name such as NUL), or a symlink to
//    one of those or to nothing: opened and written through, never replaced;
//  - a regular file, a symlink to one, or a new name: written all-or-nothing into a
//    temporary file created exclusively (never through a symlink) in the real file's
//    folder and renamed over it by commit(); an existing file we may not write is
//    refused. The temporary file is removed when the output is dropped and when SIGINT,
//    SIGQUIT, SIGTERM, SIGHUP, SIGXFSZ (the file size limit of ulimit -f) or SIGPIPE
//    ends the process.
// Error messages always name the user's path.
#ifndef FILTERHOST_OUTPUT_FILE_H
#define FILTERHOST_OUTPUT_FILE_H

#include <string>

namespace filterhost {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile(); // an output that was not committed: its temporary file is removed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens or creates what writing `path` needs; false with a one-line reason.
    bool open(const std::string& path, std::string* error);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // The name to use in messages ("standard output" for "-").
    std::string name() const;
    // True when the output is written in place (pipe, device, standard output): it cannot
    // be rewound, and what was written stays even if the run fails afterwards.
    bool streamed() const { return temporary_.empty(); }
    // The file being written until commit(): the temporary one (empty when streamed).
    const std::string& temporaryPath() const { return temporary_; }
    // Closes the output; a temporary file is renamed over its destination.
    bool commit(std::string* error);
    // Writes `bytes` (an output that fails is discarded), to be committed later.
    bool write(const std::string& bytes, std::string* error);
    // Writes `bytes` and commits.
    bool writeAll(const std::string& bytes, std::string* error);

  private:
    void discard();

    std::string path_;
    std::string destination_; // the file the temporary one replaces
    std::string temporary_;
    int fd_ = -1;
    bool ownsFd_ = false;
    int slot_ = -1; // in the signal handler's list
};

// A scratch file of the run (taps handed to the plug-in): created exclusively under a
// fresh name in the temporary folder, ending in `suffix`, and removed when the object
// goes and when one of the signals above ends the process.
class ScratchFile {
  public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool create(const std::string& suffix, const std::string& bytes, std::string* error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int slot_ = -1;
};

} // namespace filterhost

#endif
