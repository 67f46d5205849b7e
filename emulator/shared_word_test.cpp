#include "emulator/shared_word.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace emulator {
namespace {

// The agent host maps its session's word in a process of its own: a value stored there is seen
// here.
TEST(SharedWordTest, AStoreInAnotherProcessIsSeenWithoutAMessage) {
    SharedWord word = SharedWord::Create();
    ASSERT_TRUE(word.Valid());
    EXPECT_EQ(word.Load(), 0u);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SharedWord other = SharedWord::Map(::dup(word.Fd()));
        if (!other.Valid()) ::_exit(2);
        other.Store(3);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(word.Load(), 3u);
    word.Store(0);
    EXPECT_EQ(word.Load(), 0u);
}

TEST(SharedWordTest, AWordMovesAndABadDescriptorGivesNone) {
    SharedWord word = SharedWord::Create();
    ASSERT_TRUE(word.Valid());
    SharedWord moved = std::move(word);
    EXPECT_FALSE(word.Valid());
    ASSERT_TRUE(moved.Valid());
    moved.Store(1);
    EXPECT_EQ(moved.Load(), 1u);
    EXPECT_FALSE(SharedWord::Map(-1).Valid());
}

}  // namespace
}  // namespace emulator
