// A JACK client for host tests: plays a signal into other clients' input ports and
// records their output ports in the same process cycles, then writes what it
// recorded. It waits until the ports it is to connect to can be connected, connects them,
// starts playing on the first cycle after the connections are made and ends when
// it has recorded as many frames as it played. It says "playing" on its standard
// output when it starts and, with --mark, "at FRAME" once it has played that far,
// for a test that changes something while the audio runs.
//   jack_loop IN.f32 OUT.f32 TIMEOUT_SECONDS [--mark FRAME] --play PORT ... --record PORT ...
// IN.f32 holds interleaved 32-bit floats, one channel per --play port; OUT.f32 gets
// one channel per --record port, interleaved likewise. The server is the one that
// JACK_DEFAULT_SERVER names; the client never starts one.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Loop {
    std::vector<jack_port_t*> play, record;
    std::vector<float> in;  // interleaved, play.size() channels
    std::vector<float> out; // interleaved, record.size() channels
    size_t frames = 0;      // of in
    std::atomic<bool> go{false};
    size_t at = 0; // frames played and recorded; the process thread's own
    size_t mark = 0; // "at" to tell the main thread of, 0 for none
    sem_t done, marked;
};

int Process(jack_nframes_t n, void* arg) {
    auto* loop = static_cast<Loop*>(arg);
    const bool going = loop->go.load(std::memory_order_acquire) && loop->at < loop->frames;
    const size_t k = going ? std::min<size_t>(n, loop->frames - loop->at) : 0;
    for (size_t c = 0; c < loop->play.size(); ++c) {
        auto* buffer = static_cast<float*>(jack_port_get_buffer(loop->play[c], n));
        for (jack_nframes_t i = 0; i < n; ++i)
            buffer[i] = i < k ? loop->in[(loop->at + i) * loop->play.size() + c] : 0.0f;
    }
    for (size_t c = 0; c < loop->record.size(); ++c) {
        const auto* buffer = static_cast<const float*>(jack_port_get_buffer(loop->record[c], n));
        for (size_t i = 0; i < k; ++i)
            loop->out[(loop->at + i) * loop->record.size() + c] = buffer[i];
    }
    if (k > 0) {
        if (loop->at < loop->mark && loop->at + k >= loop->mark) sem_post(&loop->marked);
        loop->at += k;
        if (loop->at == loop->frames) sem_post(&loop->done);
    }
    return 0;
}

bool ReadFloats(const char* path, std::vector<float>* out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
        out->insert(out->end(), buffer, buffer + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Connects two ports, waiting for the other client to register its port and to
// activate (the server refuses connections to ports of inactive clients).
bool Connect(jack_client_t* client, const std::string& from, const std::string& to,
             std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const int rc = jack_connect(client, from.c_str(), to.c_str());
        if (rc == 0 || rc == EEXIST) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The steady-clock deadline as the real-time clock's time that sem_timedwait takes.
timespec Deadline(std::chrono::steady_clock::time_point deadline) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    const long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count());
    until.tv_sec += std::max(left, 0L) / 1000;
    until.tv_nsec += (std::max(left, 0L) % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) until.tv_sec += 1, until.tv_nsec -= 1000000000;
    return until;
}

bool Wait(sem_t* s, const timespec& until) {
    int w;
    while ((w = sem_timedwait(s, &until)) != 0 && errno == EINTR) {
    }
    return w == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s IN.f32 OUT.f32 TIMEOUT_SECONDS --play PORT ... --record PORT ...\n",
                     argv[0]);
        return 2;
    }
    const double timeout = std::atof(argv[3]);
    std::vector<std::string> playTo, recordFrom;
    std::vector<std::string>* list = nullptr;
    size_t mark = 0;
    for (int i = 4; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--mark") && i + 1 < argc)
            mark = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--play"))
            list = &playTo;
        else if (!std::strcmp(argv[i], "--record"))
            list = &recordFrom;
        else if (list)
            list->push_back(argv[i]);
        else
            return std::fprintf(stderr, "jack_loop: %s before --play or --record\n", argv[i]), 2;
    }
    if (playTo.empty() || recordFrom.empty() || !(timeout > 0))
        return std::fprintf(stderr, "jack_loop: nothing to play or record\n"), 2;

    Loop loop;
    if (!ReadFloats(argv[1], &loop.in) || loop.in.size() % playTo.size() != 0 || loop.in.empty())
        return std::fprintf(stderr, "jack_loop: cannot read %s\n", argv[1]), 1;
    loop.frames = loop.in.size() / playTo.size();
    loop.out.assign(loop.frames * recordFrom.size(), 0.0f);
    loop.mark = mark < loop.frames ? mark : 0;
    sem_init(&loop.done, 0, 0);
    sem_init(&loop.marked, 0, 0);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(timeout * 1000));

    jack_status_t status;
    jack_client_t* client = jack_client_open("jack_loop", JackNoStartServer, &status);
    if (!client) return std::fprintf(stderr, "jack_loop: no JACK server (status 0x%x)\n", unsigned(status)), 1;
    for (size_t c = 0; c < playTo.size(); ++c)
        loop.play.push_back(jack_port_register(client, ("play_" + std::to_string(c)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    for (size_t c = 0; c < recordFrom.size(); ++c)
        loop.record.push_back(jack_port_register(client, ("record_" + std::to_string(c)).c_str(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    int rc = 1;
    if (jack_set_process_callback(client, &Process, &loop) == 0 && jack_activate(client) == 0) {
        bool connected = true;
        for (size_t c = 0; c < playTo.size() && connected; ++c)
            connected = Connect(client, jack_port_name(loop.play[c]), playTo[c], deadline);
        for (size_t c = 0; c < recordFrom.size() && connected; ++c)
            connected = Connect(client, recordFrom[c], jack_port_name(loop.record[c]), deadline);
        if (!connected) {
            std::fprintf(stderr, "jack_loop: the ports could not be connected in time\n");
        } else {
            loop.go.store(true, std::memory_order_release);
            std::printf("playing\n");
            std::fflush(stdout);
            const timespec until = Deadline(deadline);
            if (loop.mark && Wait(&loop.marked, until)) {
                std::printf("at %zu\n", loop.mark);
                std::fflush(stdout);
            }
            rc = Wait(&loop.done, until) ? 0 : 3;
        }
        jack_deactivate(client); // the process thread has stopped: loop.at is ours
        if (rc == 3)
            std::fprintf(stderr, "jack_loop: timed out after %zu of %zu frames\n", loop.at, loop.frames);
    } else {
        std::fprintf(stderr, "jack_loop: cannot activate the client\n");
    }
    jack_client_close(client);
    if (rc == 0) {
        FILE* f = std::fopen(argv[2], "wb");
        if (!f || std::fwrite(loop.out.data(), sizeof(float), loop.out.size(), f) != loop.out.size() ||
            std::fclose(f) != 0)
            return std::fprintf(stderr, "jack_loop: cannot write %s\n", argv[2]), 1;
    }
    return rc;
}
