#include "platform/core/wake_word.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using platform::WakeWord;

class WakeWordTest : public ::testing::Test {
  protected:
    platform::testing::TempFolder dir_{"wake-word"};
};

// A sleeper in another process wakes on a bump, without a time-out to end its sleep.
TEST_F(WakeWordTest, ABumpInOneProcessWakesASleeperInAnother) {
    auto word = WakeWord::Open(dir_ / "w");
    ASSERT_NE(word, nullptr);
    const std::uint32_t seen = word->Load();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child maps the file anew, as another program does.
        auto mine = WakeWord::Open(dir_ / "w");
        if (!mine) ::_exit(2);
        ::close(ready[0]);
        [[maybe_unused]] auto put = ::write(ready[1], "r", 1);
        while (mine->Load() == seen) mine->WaitWhile(seen, std::chrono::nanoseconds(-1));
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    word->Bump();
    int status = 0;
    const bool ended = platform::testing::WaitReal(
        [&] { return ::waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the sleeper was not woken";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(word->Load(), seen + 1);
}

// A word that moved before the sleep begins ends it at once; one that did not keeps it to its
// time-out.
TEST_F(WakeWordTest, ASleepEndsAtOnceOnAMovedWordAndElseAtItsTimeOut) {
    auto word = WakeWord::Open(dir_ / "w");
    ASSERT_NE(word, nullptr);
    const std::uint32_t seen = word->Load();
    word->Bump();
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(word->WaitWhile(seen, 10s * platform::testing::RealTimeScale()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s * platform::testing::RealTimeScale());
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(word->WaitWhile(word->Load(), 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

// Two opens of one file share the word; a path that cannot hold one gives none.
TEST_F(WakeWordTest, OneFileIsOneWordAndABadPathIsNone) {
    auto a = WakeWord::Open(dir_ / "w");
    auto b = WakeWord::Open(dir_ / "w");
    ASSERT_TRUE(a && b);
    a->Bump();
    a->Bump();
    EXPECT_EQ(b->Load(), a->Load());
    EXPECT_EQ(WakeWord::Open(dir_ / "missing" / "w"), nullptr);
    EXPECT_EQ(WakeWord::Open(dir_.Path()), nullptr);  // a folder
}

}  // namespace
