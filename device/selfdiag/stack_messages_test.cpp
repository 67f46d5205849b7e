// The Bluetooth stack's registered messages: each is the one the system gives its own name.
#include "device/selfdiag/stack_messages.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(StackMessages, EachIsTheRegisteredMessageOfItsName) {
    EXPECT_EQ(WIDCOMM_WM_BTRADIO_OFF, RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_OFF"));
    EXPECT_EQ(WIDCOMM_WM_BTRADIO_ON, RegisterWindowMessageW(u"WIDCOMM_WM_BTRADIO_ON"));
    EXPECT_EQ(WIDCOMM_WM_GETSTACKSTATUS, RegisterWindowMessageW(u"WIDCOMM_WM_GETSTACKSTATUS"));
    const std::set<UINT> distinct{WIDCOMM_WM_BTRADIO_OFF, WIDCOMM_WM_BTRADIO_ON,
                                  WIDCOMM_WM_GETSTACKSTATUS};
    EXPECT_EQ(distinct.size(), 3u);
    for (UINT message : distinct) EXPECT_GE(message, 0xC000u);  // the registered range
}

}  // namespace
