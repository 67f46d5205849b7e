/*
 * Tests the socket helpers: a listener and a connected peer pass bytes, and both ends are
 * close-on-exec; each failure returns -1 with the expected errno and leaves no descriptor open,
 * which the test checks by comparing the lowest free descriptor before and after.
 */
#include "platform/core/unix_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/testing/temp_folder.h"

namespace {

class UnixSocketTest : public ::testing::Test {
  protected:
    // Socket paths are short: under /tmp whatever TMPDIR says.
    platform::testing::TempFolder temp_{"usock", "/tmp"};
    // Declared after temp_, so it is initialized once the folder exists.
    const std::string dir_ = temp_.String();
};

TEST_F(UnixSocketTest, APeerConnectsToTheListenerAndBytesPass) {
    const std::string path = dir_ + "/s";
    int listener = platform::ListenUnixSocket(path, 4);
    ASSERT_GE(listener, 0);
    int client = platform::ConnectUnixSocket(path);
    ASSERT_GE(client, 0);
    int served = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    ASSERT_EQ(::write(client, "hi", 2), 2);
    char got[2] = {};
    ASSERT_EQ(::read(served, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "hi");
    // Both ends stay out of the programs this process starts.
    EXPECT_TRUE(::fcntl(client, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(listener, F_GETFD) & FD_CLOEXEC);
    for (int fd : {served, client, listener}) ::close(fd);
}

TEST_F(UnixSocketTest, FailuresSayWhyAndLeaveNoDescriptorOpen) {
    // dup followed by close records the lowest free descriptor, which a leaked socket would take.
    int before = ::dup(0);
    ::close(before);
    // 200 characters plus the folder cannot fit a socket address, so each call is refused before
    // any socket is made.
    const std::string longPath = dir_ + "/" + std::string(200, 'x');
    struct Outcome {
        int fd;
        int error;
    };
    // errno is taken right after each call, before the next one changes it; the braced list
    // evaluates its elements in order.
    auto outcome = [](int fd) { return Outcome{fd, errno}; };
    struct Case {
        const char* what;
        Outcome got;
        int error;
    };
    const Case cases[] = {
        {"too long to connect", outcome(platform::ConnectUnixSocket(longPath)), ENAMETOOLONG},
        {"too long to listen", outcome(platform::ListenUnixSocket(longPath, 1)), ENAMETOOLONG},
        {"empty", outcome(platform::ConnectUnixSocket("")), ENOENT},
        {"nobody there", outcome(platform::ConnectUnixSocket(dir_ + "/none")), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.got.fd, -1);
        EXPECT_EQ(c.got.error, c.error);
    }
    // A file already in the place is not taken over.
    const std::string taken = dir_ + "/taken";
    int first = platform::ListenUnixSocket(taken, 1);
    ASSERT_GE(first, 0);
    // Binding to a path whose socket file exists fails with EADDRINUSE, and that failed call must
    // close its own socket as well.
    EXPECT_EQ(platform::ListenUnixSocket(taken, 1), -1);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(first);
    // The lowest free descriptor is the one it was before: nothing leaked.
    int after = ::dup(0);
    // Equal only if every socket made above, the failed ones included, has been closed.
    EXPECT_EQ(after, before);
    ::close(after);
}

}  // namespace
