#include "OutputFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <pthread.h>
#include <unistd.h>
#endif

namespace filterhost {

namespace {

// Temporary files alive now, for the signal handler: fixed buffers, no allocation there.
constexpr int kSlots = 8;
constexpr size_t kPathBytes = 4096;
char pendingPaths[kSlots][kPathBytes];
volatile std::sig_atomic_t pendingUsed[kSlots];

extern "C" void RemovePendingAndExit(int sig) {
    for (int i = 0; i < kSlots; ++i) {
        if (pendingUsed[i]) {
#if defined(_WIN32)
            _unlink(pendingPaths[i]);
#else
            unlink(pendingPaths[i]);
#endif
        }
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
#if defined(_WIN32)
    std::signal(SIGINT, RemovePendingAndExit);
    std::signal(SIGTERM, RemovePendingAndExit);
#else
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = RemovePendingAndExit;
    sigemptyset(&sa.sa_mask);
    // Each of these would otherwise end the process with the temporary file left behind:
    // SIGQUIT is the terminal's other key (Ctrl-\ after Ctrl-C), SIGXFSZ the file size
    // limit (ulimit -f), SIGPIPE a reader of standard output that stops early (| head)
    // while another output, such as --state-out, is still to be completed.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) {
        struct sigaction old;
        // A signal the caller ignores (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
#endif
}

int Register(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!pendingUsed[i]) {
            std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            pendingUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void Unregister(int slot) {
    if (slot >= 0) pendingUsed[slot] = 0;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CloseFd(int fd) {
#if defined(_WIN32)
    return _close(fd);
#else
    return close(fd);
#endif
}

// All of `bytes` into `fd`; false with errno set when a write fails.
bool WriteFully(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
#if defined(_WIN32)
        int n = _write(fd, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
#else
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The longest name a folder entry may have, in bytes (NAME_MAX on Linux, 255 UTF-16
// units on Windows, which the ANSI names here never pass in bytes either).
constexpr size_t kNameBytes = 255;

// "." + the destination's name + "." for a temporary file whose name ends in `suffixBytes`
// more bytes: a destination whose own name is close to the longest a folder takes has its
// name cut (at a character's first byte, so a UTF-8 name stays UTF-8) to leave room.
std::string TemporaryStem(const std::string& destination, size_t suffixBytes) {
    std::string base = BaseOf(destination);
    const size_t room = kNameBytes - 2 - suffixBytes;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    return FolderOf(destination) + "/." + base + ".";
}

// Creates a new file beside `destination`, exclusively: an existing name (a planted
// symlink included) is never opened.
int CreateTemporary(const std::string& destination, std::string* name) {
#if defined(_WIN32)
    static unsigned counter = 0;
    // pid, tick count and counter: at most 10 digits each and two dashes.
    const std::string stem = TemporaryStem(destination, 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = stem + std::to_string(_getpid()) + "-" + std::to_string(GetTickCount()) + "-" +
                std::to_string(counter++);
        int fd = _open(name->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
#else
    std::string pattern = TemporaryStem(destination, 6) + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd >= 0) *name = buffer.data();
    return fd;
#endif
}

} // namespace

OutputFile::~OutputFile() {
    discard();
}

std::string OutputFile::name() const {
    return path_ == "-" ? std::string("standard output") : path_;
}

void OutputFile::discard() {
    if (fd_ >= 0 && ownsFd_) CloseFd(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        Unregister(slot_);
        slot_ = -1;
        temporary_.clear();
    }
}

bool OutputFile::open(const std::string& path, std::string* error) {
    discard();
    path_ = path;
    auto fail = [&](const std::string& what) {
        *error = "cannot write " + path + ": " + what;
        return false;
    };
    if (path.empty()) return fail("empty path");
    if (path == "-") {
#if defined(_WIN32)
        _setmode(1, _O_BINARY);
#endif
        fd_ = 1;
        ownsFd_ = false;
        return true;
    }
    destination_ = path;
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat st;
#if defined(_WIN32)
    char full[_MAX_PATH];
    if (_fullpath(full, path.c_str(), sizeof full) && std::strncmp(full, "\\\\.\\", 4) == 0) {
        // A device (NUL, CON, COM1): no folder holds it, so it is written through.
        fd_ = _open(path.c_str(), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) return fail(std::strerror(errno));
        ownsFd_ = true;
        return true;
    }
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && (st.st_mode & S_IFMT) == S_IFDIR) return fail("it is a folder");
    if (exists && (st.st_mode & S_IFMT) != S_IFREG) {
        fd_ = _open(path.c_str(), _O_WRONLY | _O_BINARY);
        if (fd_ < 0) return fail(std::strerror(errno));
        ownsFd_ = true;
        return true;
    }
    if (exists && _access(path.c_str(), 2) != 0) return fail(std::strerror(errno));
#else
    if (lstat(path.c_str(), &st) == 0) {
        struct stat target;
        const bool resolves = stat(path.c_str(), &target) == 0;
        if (resolves && S_ISDIR(target.st_mode)) return fail("it is a folder");
        if (!resolves || !S_ISREG(target.st_mode)) {
            // FIFOs, devices, and symlinks to them or to nothing yet: written through.
            int flags = O_WRONLY | (resolves ? 0 : O_CREAT | O_TRUNC);
            fd_ = ::open(path.c_str(), flags, 0666);
            if (fd_ < 0) return fail(std::strerror(errno));
            ownsFd_ = true;
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            // The link stays; the file it names is the one replaced.
            char real[PATH_MAX];
            if (realpath(path.c_str(), real) == nullptr) return fail(std::strerror(errno));
            destination_ = real;
        }
        // A file we may not write stays as it is: the rename would replace it where a
        // write into it (sox, cp) is refused.
        if (access(destination_.c_str(), W_OK) != 0) return fail(std::strerror(errno));
        mode = target.st_mode & 07777;
        keepMode = true;
    }
#endif
    InstallHandlers();
#if !defined(_WIN32)
    // The file and its registration for the handlers come into being together: a signal
    // in between would leave the file behind. (Outputs are opened before any worker
    // thread starts, so this thread is the one a signal reaches.)
    sigset_t handled, before;
    sigemptyset(&handled);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
        sigaddset(&handled, sig);
    pthread_sigmask(SIG_BLOCK, &handled, &before);
#endif
    fd_ = CreateTemporary(destination_, &temporary_);
    const int createError = errno;
    if (fd_ >= 0) slot_ = Register(temporary_);
#if !defined(_WIN32)
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
    if (fd_ < 0) {
        temporary_.clear();
        return fail(std::strerror(createError));
    }
    ownsFd_ = true;
#if !defined(_WIN32)
    if (!keepMode) {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
#else
    (void)mode;
    (void)keepMode;
#endif
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (fd_ < 0 && temporary_.empty()) return true;
    bool ok = true;
    int saved = 0;
    if (ownsFd_ && fd_ >= 0) {
        ok = CloseFd(fd_) == 0;
        saved = errno;
    }
    fd_ = -1;
    if (!ok) {
        discard();
        *error = "cannot write " + path_ + ": " + std::strerror(saved);
        return false;
    }
    if (!temporary_.empty()) {
#if defined(_WIN32)
        ok = MoveFileExA(temporary_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
        ok = std::rename(temporary_.c_str(), destination_.c_str()) == 0;
#endif
        saved = errno;
        if (!ok) {
            discard();
            *error = "cannot write " + path_ + ": " + std::strerror(saved);
            return false;
        }
        Unregister(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    return true;
}

bool OutputFile::write(const std::string& bytes, std::string* error) {
    if (!WriteFully(fd_, bytes)) {
        *error = "cannot write " + name() + ": " + std::strerror(errno);
        discard();
        return false;
    }
    return true;
}

bool OutputFile::writeAll(const std::string& bytes, std::string* error) {
    return write(bytes, error) && commit(error);
}

ScratchFile::~ScratchFile() {
    if (!path_.empty()) {
        std::remove(path_.c_str());
        Unregister(slot_);
    }
}

bool ScratchFile::create(const std::string& suffix, const std::string& bytes, std::string* error) {
    const char* folder = std::getenv("TMPDIR");
#if defined(_WIN32)
    if (!folder || !*folder) folder = std::getenv("TEMP");
    const char* fallback = ".";
    const int pid = _getpid();
#else
    const char* fallback = "/tmp";
    const int pid = static_cast<int>(getpid());
#endif
    const std::string stem =
        std::string(folder && *folder ? folder : fallback) + "/filterhost-" + std::to_string(pid);
    InstallHandlers();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + "-" + std::to_string(counter++) + suffix;
#if defined(_WIN32)
        int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0600);
#else
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
#endif
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        path_ = name;
        slot_ = Register(path_);
        const bool written = WriteFully(fd, bytes);
        const int saved = errno;
        if (CloseFd(fd) == 0 && written) return true;
        *error = "cannot write the scratch file " + path_ + ": " + std::strerror(saved);
        return false;
    }
    *error = "cannot create a scratch file in " + stem.substr(0, stem.rfind('/')) + ": " +
             std::strerror(errno);
    return false;
}

} // namespace filterhost
