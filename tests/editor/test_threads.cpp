// The headless window layer on several threads at once, as when a host creates
// effects on several threads: each thread's windows receive the messages posted
// to them on that thread's queue only, focus and the open-file responder are per
// thread, handles stay unique while windows come and go on every thread, and no
// window is left behind. Also built into the ThreadSanitizer run (tests/reliability).
// The Win32 back end has the system's own threading, so these are headless only.
#ifndef _WIN32
#include "DialogTemplate.h"
#include "Headless.h"
#include "PlugIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ui;
namespace user = ui::headless::user;

constexpr int kThreads = 4;

// All threads wait at Arrive until every one has come (reusable, round after round).
class Barrier {
  public:
    explicit Barrier(int count) : count_(count) {}
    void Arrive() {
        std::unique_lock<std::mutex> hold(lock_);
        const unsigned long generation = generation_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++generation_;
            wake_.notify_all();
        } else {
            wake_.wait(hold, [&] { return generation_ != generation; });
        }
    }

  private:
    std::mutex lock_;
    std::condition_variable wake_;
    int count_;
    int waiting_ = 0;
    unsigned long generation_ = 0;
};

// Runs body(index) on kThreads threads and joins them. A body that paces itself
// with a Barrier must not leave early (no ASSERT_* there): the others would wait.
template <class Body>
void OnThreads(Body body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(body, i);
    for (std::thread& t : threads)
        t.join();
}

constexpr Msg kTagged = WM_APP + 0x70; // not a message the layer or the editor uses

struct Seen {
    Hwnd window;
    WParam tag;
};
// Filled by the dialog procedure on whichever thread dispatches the message.
thread_local std::vector<Seen> t_seen;

DlgResult UI_CALLBACK TaggingProc(Hwnd h, Msg msg, WParam w, LParam) {
    if (msg == kTagged) t_seen.push_back({h, w});
    return msg == WM_INITDIALOG ? 1 : 0;
}

WParam Tag(int thread, int kind, int k) {
    return static_cast<WParam>(thread * 10000 + kind * 1000 + k);
}

// Each round every thread makes and shows a dialog, focuses one of its edits,
// posts to its own dialog and to its neighbour's, and pumps: it must dispatch
// exactly its own dialog's messages (its own posts and the neighbour's, each in
// posting order), keep its own focus, and leave nothing queued or alive.
TEST(ConcurrentEditors, PostsReachTheOwnerThreadsQueueAndFocusIsPerThread) {
    constexpr int kRounds = 40;
    constexpr int kPosts = 25;
    const int baseline = headless::LiveWindowCount();
    const int focusIds[kThreads] = {IDC_LOWPASS_FREQ, IDC_FIR_LENGTH, IDC_VECTOR_LENGTH,
                                    IDC_HIGHPASS_FREQ};
    Hwnd dialogs[kThreads] = {};
    Barrier barrier(kThreads);
    OnThreads([&](int i) {
        const int from = (i + kThreads - 1) % kThreads; // the neighbour posting to us
        for (int round = 0; round < kRounds; ++round) {
            t_seen.clear();
            Hwnd dialog = CreateDialogParam(IDD_FILTER_DIALOG, nullptr, TaggingProc, i);
            EXPECT_NE(dialog, nullptr);
            ShowWindow(dialog, SW_SHOW);
            Hwnd focus = GetDlgItem(dialog, focusIds[i]);
            EXPECT_TRUE(user::MoveFocus(focus));
            dialogs[i] = dialog;
            barrier.Arrive(); // every dialog is published
            for (int k = 0; k < kPosts; ++k) {
                EXPECT_TRUE(PostMessage(dialog, kTagged, Tag(i, 0, k), 0));
                EXPECT_TRUE(PostMessage(dialogs[(i + 1) % kThreads], kTagged, Tag(i, 1, k), 0));
            }
            barrier.Arrive(); // every post is queued
            EXPECT_EQ(headless::PendingMessages(), 2 * kPosts) << "thread " << i;
            EXPECT_EQ(headless::PumpMessages(), 2 * kPosts) << "thread " << i;
            EXPECT_EQ(headless::PendingMessages(), 0);
            std::vector<WParam> own, neighbour;
            for (const Seen& s : t_seen) {
                EXPECT_EQ(s.window, dialog) << "thread " << i;
                (s.tag % 10000 >= 1000 ? neighbour : own).push_back(s.tag);
            }
            std::vector<WParam> wantOwn, wantNeighbour;
            for (int k = 0; k < kPosts; ++k) {
                wantOwn.push_back(Tag(i, 0, k));
                wantNeighbour.push_back(Tag(from, 1, k));
            }
            EXPECT_EQ(own, wantOwn) << "thread " << i;
            EXPECT_EQ(neighbour, wantNeighbour) << "thread " << i;
            EXPECT_EQ(GetFocus(), focus) << "thread " << i;
            barrier.Arrive(); // every thread has checked its focus and its messages
            EXPECT_TRUE(DestroyWindow(dialog));
            EXPECT_EQ(GetFocus(), nullptr);
            EXPECT_FALSE(IsWindow(dialog));
            barrier.Arrive(); // no one posts to last round's dialogs
        }
    });
    EXPECT_EQ(headless::LiveWindowCount(), baseline);
}

// Without any pacing, threads create and destroy dialogs while looking up and
// posting to the others' handles: no handle is given twice, a destroyed handle
// is never found again, and a post to it fails instead of landing anywhere.
TEST(ConcurrentEditors, HandlesAreUniqueAndStaleOnesFailCleanly) {
    constexpr int kRounds = 150;
    const int baseline = headless::LiveWindowCount();
    std::vector<Hwnd> made[kThreads];
    std::mutex publishedLock;
    std::vector<Hwnd> published; // destroyed dialogs, for every thread to probe
    OnThreads([&](int i) {
        for (int round = 0; round < kRounds; ++round) {
            Hwnd dialog = CreateDialogParam(IDD_FILTER_DIALOG, nullptr, TaggingProc, i);
            ASSERT_NE(dialog, nullptr);
            made[i].push_back(dialog);
            for (int c = 0; c < headless::ChildCount(dialog); ++c)
                made[i].push_back(headless::ChildAt(dialog, c));
            std::vector<Hwnd> stale;
            {
                std::lock_guard<std::mutex> hold(publishedLock);
                stale = published;
            }
            for (Hwnd h : stale) {
                EXPECT_FALSE(IsWindow(h));
                EXPECT_FALSE(PostMessage(h, kTagged, 0, 0));
            }
            EXPECT_TRUE(PostMessage(dialog, kTagged, Tag(i, 0, round), 0));
            EXPECT_TRUE(DestroyWindow(dialog));
            EXPECT_EQ(headless::PendingMessages(), 0) << "a destroyed window's post stays queued";
            std::lock_guard<std::mutex> hold(publishedLock);
            if (published.size() < 64) published.push_back(dialog);
        }
    });
    std::set<Hwnd> all;
    size_t total = 0;
    for (const std::vector<Hwnd>& v : made) {
        all.insert(v.begin(), v.end());
        total += v.size();
    }
    EXPECT_EQ(all.size(), total) << "a handle was given to two windows";
    for (Hwnd h : all)
        EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(headless::LiveWindowCount(), baseline);
}

// Each thread's open-file responder answers that thread's dialogs only.
TEST(ConcurrentEditors, OpenFileResponderIsPerThread) {
    Barrier barrier(kThreads);
    OnThreads([&](int i) {
        const std::string mine = "C:\\filters\\thread" + std::to_string(i) + ".flt";
        headless::SetOpenFileResponder(
            [mine](const OPENFILENAMEA&) -> std::optional<std::string> { return mine; });
        barrier.Arrive(); // every responder is set
        for (int k = 0; k < 50; ++k) {
            char file[260] = "";
            OPENFILENAMEA request{};
            request.lStructSize = sizeof request;
            request.lpstrFile = file;
            request.nMaxFile = sizeof file;
            EXPECT_TRUE(GetOpenFileName(&request));
            EXPECT_EQ(std::string(file), mine);
        }
        barrier.Arrive(); // no thread clears its responder while another still asks
        headless::SetOpenFileResponder({});
    });
    char file[260] = "";
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.lpstrFile = file;
    request.nMaxFile = sizeof file;
    EXPECT_FALSE(GetOpenFileName(&request)) << "this thread set no responder";
}

// The host of one thread's effects: answers on that thread and counts the
// parameter changes it is told of.
struct ThreadHost {
    int changed[PARAM_COUNT] = {};
    int foreign = 0; // requests from an effect this thread did not create
    ZelEffect* effect = nullptr;
};
thread_local ThreadHost* t_host = nullptr;

int32_t FILTER_CDECL Answer(ZelEffect* effect, int32_t request, HostArg a, HostArg b) {
    ThreadHost* host = t_host;
    if (host == nullptr) return 0;
    if (host->effect != nullptr && effect != host->effect) ++host->foreign;
    switch (request) {
    case HOST_GET_STREAM_VALUE:
        return a == 0 ? 512 : 44100;
    case HOST_GET_INPUT_FORMAT: {
        StreamFormat f{};
        f.flags = FORMAT_PLAY_BUFFER;
        f.count = f.secondCount = 512;
        *reinterpret_cast<StreamFormat*>(b) = f;
        return 1;
    }
    case HOST_IS_RUNNING:
    case HOST_INPUT_COUNT:
    case HOST_OUTPUT_COUNT:
        return 1;
    case HOST_PARAMETER_CHANGED:
        if (a >= 0 && a < PARAM_COUNT) ++host->changed[a];
        return 0;
    default:
        return 0;
    }
}

// Effects created on several threads at once, each editor driven by the user
// actions on its own thread (the numeric edit's commit travels as a posted
// message), then destroyed: each effect takes its own thread's edits.
TEST(ConcurrentEditors, EffectsCreatedAndDrivenOnTheirOwnThreads) {
    constexpr int kRounds = 12;
    const int baseline = headless::LiveWindowCount();
    OnThreads([&](int i) {
        for (int round = 0; round < kRounds; ++round) {
            ThreadHost host;
            t_host = &host;
            auto* effect = new PlugIn(&Answer, 0, 0);
            host.effect = effect;
            Hwnd dialog = effect->editor.GetSafeHwnd();
            ASSERT_TRUE(IsWindow(dialog));
            ShowWindow(dialog, SW_SHOW);
            const int length = 100 + 10 * i + round;
            char text[16];
            std::snprintf(text, sizeof text, "%d", length);
            Hwnd fir = GetDlgItem(dialog, IDC_FIR_LENGTH);
            EXPECT_TRUE(user::TypeText(fir, text));
            EXPECT_TRUE(user::PressEnterIn(fir));
            EXPECT_EQ(effect->firLength, length) << "thread " << i << " round " << round;
            const bool bypass = (i + round) % 2 == 1;
            if (bypass) {
                EXPECT_TRUE(user::Click(GetDlgItem(dialog, IDC_BYPASS)));
            }
            EXPECT_EQ(effect->bypass, bypass ? 1 : 0);
            EXPECT_TRUE(user::TurnWheel(GetDlgItem(dialog, IDC_LOWPASS_FREQ), 120));
            EXPECT_EQ(headless::PendingMessages(), 0);
            EXPECT_EQ(host.changed[PARAM_FIRLEN], 1);
            EXPECT_EQ(host.changed[PARAM_BYPASS], bypass ? 1 : 0);
            EXPECT_GE(host.changed[PARAM_LOW_FREQ], 1);
            delete effect;
            EXPECT_FALSE(IsWindow(dialog));
            EXPECT_EQ(host.foreign, 0);
            t_host = nullptr;
        }
    });
    EXPECT_EQ(headless::LiveWindowCount(), baseline);
}

} // namespace
#endif // _WIN32
