// Sockets start-up: versions granted and refused, and one clean-up per start.
#include <gtest/gtest.h>

#include "platform/ce/ce.h"

namespace {

TEST(WinsockTest, VersionsAreGrantedUpToTwoTwoAndEachStartIsEndedOnce) {
    struct Case {
        WORD asked;
        int result;
        WORD granted;
    };
    const Case cases[] = {
        {0x0101, 0, 0x0101},                    // 1.1, as the Wireless test asks
        {0x0202, 0, 0x0202},                    //
        {0x0303, 0, 0x0202},                    // more than there is: the most there is
        {0x0000, WSAVERNOTSUPPORTED, 0x0202},   // below 1.0
    };
    int started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        WSADATA data{};
        EXPECT_EQ(WSAStartup(c.asked, &data), c.result);
        EXPECT_EQ(data.wVersion, c.granted);
        EXPECT_EQ(data.wHighVersion, 0x0202);
        if (c.result == 0) ++started;
    }
    for (int i = 0; i < started; ++i) EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

}  // namespace
