// How posts wake the thread of their queue: only a sleeping thread is woken, so these tests pump
// with nothing else to wake them (no guard timer): a post that fails to wake its thread leaves it
// asleep, and the test sees its message never arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/ui/model.h"
#include "platform/ui/operator.h"
#include "platform/ui/ui.h"

namespace {

using platform::testing::WaitReal;

constexpr UINT kNumbered = WM_APP + 7;  // wParam: the number of the post
constexpr UINT kStop = WM_APP + 8;

LRESULT CALLBACK_Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
    return DefWindowProcW(h, m, w, l);
}

HWND MakePlainWindow() {
    static bool once = [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = CALLBACK_Plain;
        wc.lpszClassName = u"PostWakeWindow";
        return RegisterClassW(&wc) != 0;
    }();
    if (!once) return nullptr;
    return CreateWindowExW(0, u"PostWakeWindow", u"w", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                           nullptr, nullptr, nullptr);
}

// Whether the queue of thread `id` sleeps: its thread waits for input that only a post's wake-up
// can end.
bool Asleep(DWORD id) {
    std::lock_guard<std::mutex> g(ui::detail::S().m);
    auto q = ui::detail::QueueOfThreadLocked(id);
    return q && q->sleeping;
}

// A thread with two windows that takes messages with GetMessage, or with MsgWaitForMultipleObjects
// and PeekMessage, and records the numbered posts it takes. GetMessage may be limited to the
// second window, so posts to the first one stay queued while it waits. Ends on a stop posted to
// the second window, which a sent message (that always wakes the thread) makes it find even when
// the post's own wake-up was lost, so a lost wake-up fails a test instead of hanging it.
class PumpThread {
  public:
    enum class Way { GetMessage, GetMessageOfSecondWindow, MsgWait };

    explicit PumpThread(Way way) : thread_([this, way] { Run(way); }) {
        ready_ = WaitReal([this] { return second_.load() != nullptr; });
    }
    ~PumpThread() {
        PostMessageW(second_, kStop, 0, 0);
        SendMessageW(second_, WM_NULL, 0, 0);
        thread_.join();
    }

    bool Ready() const { return ready_; }
    DWORD Id() const { return id_; }
    HWND First() const { return first_; }
    HWND Second() const { return second_; }
    std::vector<WPARAM> Taken() const {
        std::lock_guard<std::mutex> g(lock_);
        return taken_;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> g(lock_);
        return taken_.size();
    }

  private:
    void Run(Way way) {
        ui::Operator op;
        id_ = GetCurrentThreadId();
        first_ = MakePlainWindow();
        second_ = MakePlainWindow();
        MSG m;
        for (;;) {
            if (way == Way::MsgWait) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
                if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) continue;
            } else {
                HWND filter = way == Way::GetMessageOfSecondWindow ? second_.load() : nullptr;
                if (GetMessageW(&m, filter, 0, 0) <= 0) break;
            }
            if (m.message == kStop) break;
            if (m.message == kNumbered) {
                std::lock_guard<std::mutex> g(lock_);
                taken_.push_back(m.wParam);
            }
        }
        DestroyWindow(first_);
        DestroyWindow(second_);
    }

    std::atomic<DWORD> id_{0};
    std::atomic<HWND> first_{nullptr};
    std::atomic<HWND> second_{nullptr};
    mutable std::mutex lock_;
    std::vector<WPARAM> taken_;
    std::thread thread_;
    bool ready_ = false;
};

class PostWake : public ::testing::TestWithParam<PumpThread::Way> {};

TEST_P(PostWake, APostWakesAThreadAsleepOnItsQueue) {
    PumpThread pump(GetParam());
    ASSERT_TRUE(pump.Ready());
    // A post left waiting in the queue: the filtered pump passes it by and sleeps all the same.
    ASSERT_TRUE(PostMessageW(pump.First(), WM_APP + 1, 0, 0));
    // Taking a post makes the thread nap first; after the nap it must fall asleep.
    ASSERT_TRUE(PostMessageW(pump.Second(), kNumbered, 1, 0));
    ASSERT_TRUE(WaitReal([&] { return pump.Count() == 1; }));
    ASSERT_TRUE(WaitReal([&] { return Asleep(pump.Id()); }));

    ASSERT_TRUE(PostMessageW(pump.Second(), kNumbered, 2, 0));
    EXPECT_TRUE(WaitReal([&] { return pump.Count() == 2; }, std::chrono::seconds(5)))
        << "the post did not wake the sleeping thread";
    EXPECT_EQ(pump.Taken(), (std::vector<WPARAM>{1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Pumps, PostWake,
                         ::testing::Values(PumpThread::Way::GetMessage,
                                           PumpThread::Way::GetMessageOfSecondWindow,
                                           PumpThread::Way::MsgWait));

// A stream of posts from another thread, as a transfer posts its progress: each arrives once and
// in order, the last one included, whether the pump was asleep (woken) or napping (not woken) when
// it came. Every few thousand posts the poster waits for the pump to fall asleep, so both ways are
// taken many times.
TEST(PostStream, EveryPostArrivesInOrderWhetherThePumpSleptOrNapped) {
    for (auto way : {PumpThread::Way::GetMessage, PumpThread::Way::MsgWait}) {
        PumpThread pump(way);
        ASSERT_TRUE(pump.Ready());
        constexpr WPARAM kPosts = 40000;
        std::thread poster([&] {
            for (WPARAM i = 0; i < kPosts; ++i) {
                if (i % 5000 == 0) WaitReal([&] { return Asleep(pump.Id()); });
                ASSERT_TRUE(PostMessageW(pump.Second(), kNumbered, i, 0));
            }
        });
        poster.join();
        ASSERT_TRUE(WaitReal([&] { return pump.Count() == kPosts; }))
            << pump.Count() << " of " << kPosts << " posts arrived";
        const auto taken = pump.Taken();
        for (WPARAM i = 0; i < kPosts; ++i) ASSERT_EQ(taken[i], i) << "post " << i;
    }
}

}  // namespace
