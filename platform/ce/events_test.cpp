// The handheld's named events as the core layer's waits use them: what a wait takes, and gives
// back when a wait for all could not take every object; a wait held up by another process on the
// event's file stalls no other event of the process.

#include "platform/ce/events.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ce/testing/temp_state.h"
#include "platform/core/testing/thread_state.h"
#include "platform/testing/child_process.h"

namespace {

using platform::EventTake;

class HandheldEventTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(state_.Boot()); }

    // A handle's share of the event, as CreateEventW gets it from the store.
    std::unique_ptr<platform::SharedEventBody> Make(std::u16string_view name, bool manual) {
        platform::NamedEventRequest request;
        request.name = name;
        request.manualReset = manual;
        auto answer = ce::HandheldEventStore(request);
        EXPECT_TRUE(answer.handled);
        return std::move(answer.body);
    }
    ce::EventInfo Info(std::u16string_view name) {
        DWORD error = 0;
        auto info = ce::QueryEvent(state_.Dir(), name, &error);
        EXPECT_TRUE(info) << error;
        return info.value_or(ce::EventInfo{});
    }
    void Change(std::u16string_view name, ce::EventChange change) {
        DWORD error = 0;
        EXPECT_TRUE(ce::ChangeEvent(state_.Dir(), name, change, &error)) << error;
    }

    ce::testing::TempState state_;
};

TEST_F(HandheldEventTest, AWaitTakesWhatSignalsItAndGivesItBackUncounted) {
    auto automatic = Make(u"Auto", false);
    ASSERT_TRUE(automatic);
    automatic->BeginWait(1);
    EXPECT_FALSE(automatic->Ready(1));
    EXPECT_EQ(automatic->Take(1), EventTake::NotReady);
    ASSERT_TRUE(automatic->Set());
    EXPECT_TRUE(automatic->Ready(1));
    EXPECT_TRUE(Info(u"Auto").signalled);  // a look takes nothing
    EXPECT_EQ(automatic->Take(1), EventTake::Signal);
    EXPECT_FALSE(Info(u"Auto").signalled);
    automatic->GiveBack(1, EventTake::Signal);
    EXPECT_TRUE(Info(u"Auto").signalled);
    EXPECT_EQ(Info(u"Auto").sets, 1u);  // given back, not set again

    // Another process took it between the look and the take: nothing to take.
    EXPECT_TRUE(automatic->Ready(1));
    Change(u"Auto", ce::EventChange::Reset);
    EXPECT_EQ(automatic->Take(1), EventTake::NotReady);

    // A pulse's release is this wait's alone; taken once, given back, taken again.
    Change(u"Auto", ce::EventChange::Pulse);
    EXPECT_TRUE(automatic->Ready(1));
    EXPECT_EQ(automatic->Take(1), EventTake::Release);
    EXPECT_FALSE(automatic->Ready(1));
    automatic->GiveBack(1, EventTake::Release);
    EXPECT_EQ(automatic->Take(1), EventTake::Release);
    automatic->EndWait(1);
    EXPECT_EQ(Info(u"Auto").waiting, 0);

    // A manual-reset event stays set.
    auto manual = Make(u"Manual", true);
    ASSERT_TRUE(manual->Set());
    manual->BeginWait(2);
    EXPECT_EQ(manual->Take(2), EventTake::Kept);
    EXPECT_TRUE(Info(u"Manual").signalled);
    manual->EndWait(2);
}

// Another process holds an event's file (its lock) for long: a wait on that event waits for it,
// every other event of this process goes on meanwhile.
TEST_F(HandheldEventTest, AnEventFileHeldByAnotherStallsNoOtherEvent) {
    platform::SetNamedEventStore(&ce::HandheldEventStore);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"Held");
    ASSERT_NE(held, nullptr);
    // "Held" in UTF-8, hex: the event's file.
    const auto file = state_.State().RunDir() / "events" / "48656c64";
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<pid_t> waiterTid{0};
    HANDLE waiter = platform::StartThread([&] {
        waiterTid = gettid();
        return WaitForSingleObject(held, 0);
    });
    // Its wait asks for no time: the only sleep in it is on the file's lock.
    ASSERT_TRUE(platform::testing::WaitReal(
        [&] { return waiterTid != 0 && platform::testing::ThreadSleeps(waiterTid); }));

    std::atomic<bool> done{false};
    std::thread other([&] {
        HANDLE own = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        SetEvent(own);
        WaitForSingleObject(own, 0);
        CloseHandle(own);
        done = true;
    });
    const bool stalled = !platform::testing::WaitReal([&] { return done.load(); });
    ::flock(fd, LOCK_UN);
    ::close(fd);
    other.join();
    EXPECT_FALSE(stalled) << "another event waited for the held event's file";
    WaitForSingleObject(waiter, INFINITE);
    CloseHandle(waiter);
    CloseHandle(held);
    platform::SetNamedEventStore(nullptr);
}

}  // namespace
