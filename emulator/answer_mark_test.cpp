#include "emulator/answer_mark.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace emulator {
namespace {

// The host maps the session's mark in a process of its own: a mark set there is seen here.
TEST(AnswerMarkTest, ASetInAnotherProcessIsSeenWithoutAMessage) {
    AnswerMark mark = AnswerMark::Create();
    ASSERT_TRUE(mark.Valid());
    EXPECT_FALSE(mark.IsSet());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AnswerMark other = AnswerMark::Map(::dup(mark.Fd()));
        if (!other.Valid()) ::_exit(2);
        other.Set();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(mark.IsSet());
    mark.Clear();
    EXPECT_FALSE(mark.IsSet());
}

TEST(AnswerMarkTest, AMarkMovesAndABadDescriptorGivesNone) {
    AnswerMark mark = AnswerMark::Create();
    ASSERT_TRUE(mark.Valid());
    AnswerMark moved = std::move(mark);
    EXPECT_FALSE(mark.Valid());
    ASSERT_TRUE(moved.Valid());
    moved.Set();
    EXPECT_TRUE(moved.IsSet());
    EXPECT_FALSE(AnswerMark::Map(-1).Valid());
}

}  // namespace
}  // namespace emulator
