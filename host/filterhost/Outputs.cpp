/*
 * Path helpers, and the steps that take an output from opening to completion. PrepareOutput opens
 * it, then Commit or WriteAudioFile fills and completes it. A failure on that way is thrown with
 * the default status 1, while the path helpers just return their result.
 */
#include "Outputs.h"

#include "Messages.h"

#include <sys/stat.h>
#include <vector>

#if defined(_WIN32)
#include <direct.h>
#endif

namespace filterhost::cli {

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Makes one level only: a missing parent gives false.
bool MakeDirectory(const std::string& path) {
    if (FileExists(path)) return true;
#if defined(_WIN32)
    return _mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0777) == 0;
#endif
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

bool HasExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    // "a.wav" passes; ".wav" and "a." do not.
    return dot != std::string::npos && dot > 0 && dot + 1 < base.size();
}

std::unique_ptr<OutputFile> PrepareOutput(const std::string& path) {
    auto f = std::make_unique<OutputFile>();
    std::string error;
    if (!f->open(path, &error)) Fail(error);
    return f;
}

void Commit(OutputFile& f, const std::string& bytes) {
    std::string error;
    if (!f.writeAll(bytes, &error)) Fail(error);
}

void WriteTextFile(const std::string& path, const std::string& text) {
    Commit(*PrepareOutput(path), text);
}

void WriteAudioFile(const std::string& path, const Audio& audio) {
    auto f = PrepareOutput(path);
    StreamInfo info;
    info.sampleRate = audio.sampleRate;
    info.channels = static_cast<int32_t>(audio.channels.size());
    info.format = audio.format;
    info.frames = audio.frames();
    std::string error;
    // The writer works on f's descriptor. It is declared after f, so it is destroyed first.
    auto w = AudioWriter::Open(f->fd(), path, info, &error);
    if (!w) Fail(error);
    // Interleaved by frame: in stereo, channel 1 of frame 3 lands at 3 * 2 + 1 = 7.
    std::vector<double> x(audio.channels.size() * static_cast<size_t>(audio.frames()));
    for (size_t i = 0; i < static_cast<size_t>(audio.frames()); ++i)
        for (size_t c = 0; c < audio.channels.size(); ++c)
            x[i * audio.channels.size() + c] = audio.channels[c][i];
    // The audio must be finished before the file is committed.
    if (!w->write(x.data(), audio.frames(), &error) || !w->finish(&error)) Fail(error);
    if (!f->commit(&error)) Fail(error);
}

} // namespace filterhost::cli
