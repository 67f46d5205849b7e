/*
 * Checks the text form of the Bluetooth state file, the address parser, counted failure injection,
 * and that Modify keeps every change made under the file lock. Only the last test uses a real
 * folder; the others work on strings and plain values.
 */
#include "emulator/bluetooth/bt_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/temp_folder.h"

namespace emulator::bt {
namespace {

TEST(BtStateTest, WritesTheStateLineByLine) {
    State s;
    s.radio = false;
    s.com = 260;
    // kAlways is written as the word "always", not as its number.
    s.failInquiry = kAlways;
    // Peers are written one line each, in vector order, with the lower-case service name.
    s.peers = {{{0xAA, 0xBB, 0xCC, 0x00, 0x11, 0x22}, Spp::Echo},
               {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, Spp::None}};
    s.trayOn = 2;
    s.sppReceived = 10;
    EXPECT_EQ(FormatState(s),
              "radio=0\ntray=1\naddress=000A3A123456\ncom=260\nhold=0\nfail_local=0\n"
              "fail_inquiry=always\npeer=AABBCC001122 echo\npeer=010203040506 none\n"
              "tray_status=0\ntray_on=2\ntray_off=0\ninquiries=0\nrefused=0\nspp_received=10\n");
    // The round trip must give back an equal state, including kAlways and the order of the peers.
    EXPECT_EQ(ParseState(FormatState(s)), s);
}

TEST(BtStateTest, SkipsLinesItDoesNotUnderstand) {
    // Each of these lines is skipped, so its default stays: radio=2 is neither 0 nor 1, com 0 and
    // 70000 are out of range, "XYZ" and "12" are not addresses, and "bad" is not a service. Only
    // tray=0 takes effect.
    const State s = ParseState(
        "radio=2\ncom=0\ncom=70000\npeer=XYZ echo\npeer=AABBCCDDEEFF bad\n"
        "address=12\nnonsense\ntray=0\n");
    State want;
    want.tray = false;
    EXPECT_EQ(s, want);
}

TEST(BtStateTest, ReadsAddressesOfTwelveDigits) {
    const Address a{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(ParseAddress("001122AABBCC"), a);
    EXPECT_EQ(ParseAddress("001122aabbcc"), a);
    EXPECT_EQ(ParseAddress("00:11:22:aa:bb:cc"), a);
    // Rejected inputs are the empty string, 11 or 13 digits, a non-hex "G", misplaced colons and a
    // trailing carriage return.
    for (const char* bad : {"", "001122AABBC", "001122AABBCCD", "00112GAABBCC",
                            "00:11:22:aa:bbcc:", "0:011:22:aa:bb:cc", "001122AABBCC\r"})
        EXPECT_FALSE(ParseAddress(bad)) << bad;
    EXPECT_EQ(AddressText(a), "001122AABBCC");
}

TEST(BtStateTest, ACountedFailureRunsOut) {
    // With a count of 2, the first two calls fail and the third passes; kAlways fails every call
    // and is never counted down.
    unsigned two = 2, always = kAlways, none = 0;
    EXPECT_TRUE(TakeFailure(two));
    EXPECT_TRUE(TakeFailure(two));
    EXPECT_FALSE(TakeFailure(two));
    EXPECT_TRUE(TakeFailure(always));
    EXPECT_EQ(always, kAlways);
    EXPECT_FALSE(TakeFailure(none));
}

TEST(BtStateTest, ChangesFromManyThreadsAreAllKept) {
    platform::testing::TempFolder dir{"bt-state"};
    EXPECT_EQ(Load(dir.Path()), State{});  // no file: the defaults
    std::vector<std::thread> threads;
    // 4 threads each make 50 increments, so 200 are expected; a change lost between two writers
    // would leave fewer.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                Modify(dir.Path(), [](State& s) {
                    ++s.inquiries;
                    return true;
                });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(Load(dir.Path()).inquiries, 200u);
    // A change that is given up leaves the file as it was.
    EXPECT_TRUE(Modify(dir.Path(), [](State& s) {
        s.radio = false;
        return false;
    }));
    EXPECT_TRUE(Load(dir.Path()).radio);
    std::string error;
    // A state folder that does not exist cannot be written, and the error names the file.
    EXPECT_FALSE(Modify(
        dir.Path() / "missing", [](State&) { return true; }, &error));
    EXPECT_NE(error.find("bluetooth.txt"), std::string::npos) << error;
}

}  // namespace
}  // namespace emulator::bt
