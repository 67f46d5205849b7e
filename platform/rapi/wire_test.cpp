/*
 * Exercises the wire form end to end. A builder-to-reader round trip keeps field order, and
 * readers given lying lengths fail without reading past the payload. A 1 MiB tail crosses a socket
 * pair whole. The read results cover a clean close, a frame cut short, an oversized length and a
 * stop request, and a write to a closed peer fails without a signal. The call-name table maps both
 * ways for every value.
 */
#include "platform/rapi/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace platform::rapi::wire {
namespace {

// Owns both ends of a socketpair. Tests that close one end early set it to -1 so the destructor
// skips it.
struct SocketPair {
    int a = -1, b = -1;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~SocketPair() {
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
    }
};

TEST(WireTest, FieldsRoundTripInOrder) {
    FrameBuilder b(Call::WriteFile);
    b.u32(0xDEADBEEF).i32(-5).wide(u"\\Windows\\ZELK62INVOKE.DLL").text("FnZELKInfo");
    const std::uint8_t data[] = {1, 2, 3};
    b.block(data);
    auto frame = b.Finish();
    // With no tail, the prefix equals the frame size minus its own four bytes.
    ASSERT_EQ(le::Get32(frame.data()), frame.size() - 4);

    // The reader starts after the prefix, so its first fields are the call number and the zero
    // word.
    FrameReader r(frame.subspan(4));
    EXPECT_EQ(r.u16(), static_cast<std::uint16_t>(Call::WriteFile));
    EXPECT_EQ(r.u16(), 0);
    EXPECT_EQ(r.u32(), 0xDEADBEEFu);
    EXPECT_EQ(r.i32(), -5);
    EXPECT_EQ(r.wide(), u"\\Windows\\ZELK62INVOKE.DLL");
    EXPECT_EQ(r.text(), "FnZELKInfo");
    auto blk = r.block();
    ASSERT_EQ(blk.size(), 3u);
    EXPECT_EQ(blk[2], 3);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

// A length field that claims more than the payload holds never reads past it.
TEST(WireTest, LyingLengthsFailTheParse) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
        int field;  // 0 block, 1 wide, 2 text
    };
    // Each payload's length field claims more than it holds. "huge wide count" exercises the count
    // check that runs before allocation, and "truncated length" has too few bytes even for the u32
    // length.
    const Case cases[] = {
        {"block longer than payload", {5, 0, 0, 0, 1, 2}, 0},
        {"wide count beyond payload", {3, 0, 0, 0, 'a', 0, 'b', 0}, 1},
        {"huge wide count", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}, 1},
        {"truncated length", {1, 0}, 2},
    };
    for (const auto& c : cases) {
        FrameReader r(c.payload);
        bool empty = c.field == 0   ? r.block().empty()
                     : c.field == 1 ? r.wide().empty()
                                    : r.text().empty();
        EXPECT_TRUE(empty) << c.what;
        EXPECT_FALSE(r.ok()) << c.what;
        // A failed reader keeps returning zero for later fields.
        EXPECT_EQ(r.u32(), 0u) << c.what;  // stays failed
    }
}

TEST(WireTest, FrameWithTailArrivesWhole) {
    SocketPair sp;
    // 1 MiB is larger than the socket buffer, so the write has to run alongside the read. Values
    // wrap modulo 256, so neighbouring bytes differ.
    std::vector<std::uint8_t> big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    FrameBuilder b(Call::Invoke);
    b.u32(7).blockHeader(static_cast<std::uint32_t>(big.size()));
    auto head = b.Finish(big.size());
    // WriteFrame blocks until the reader drains the socket, so it runs on its own thread.
    std::thread writer([&] { EXPECT_TRUE(WriteFrame(sp.a, head, big)); });
    std::vector<std::uint8_t> payload;
    ASSERT_EQ(ReadFrame(sp.b, payload), ReadResult::Ok);
    writer.join();
    FrameReader r(payload);
    r.u16();
    r.u16();
    EXPECT_EQ(r.u32(), 7u);
    auto blk = r.block();
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::equal(blk.begin(), blk.end(), big.begin(), big.end()));
}

TEST(WireTest, ReadResults) {
    {
        SocketPair sp;
        ::close(sp.a);
        sp.a = -1;
        std::vector<std::uint8_t> p;
        EXPECT_EQ(ReadFrame(sp.b, p), ReadResult::Closed);
    }
    {
        // A frame cut short by the peer is an error, not a clean close.
        SocketPair sp;
        // The head claims 10 payload bytes but only 2 follow before the close, so the read ends in
        // Error.
        const std::uint8_t partial[] = {10, 0, 0, 0, 1, 2};
        ASSERT_EQ(::write(sp.a, partial, sizeof partial), 6);
        ::close(sp.a);
        sp.a = -1;
        std::vector<std::uint8_t> p;
        EXPECT_EQ(ReadFrame(sp.b, p), ReadResult::Error);
    }
    {
        SocketPair sp;
        const std::uint8_t huge[] = {0, 0, 0, 0x7F};
        ASSERT_EQ(::write(sp.a, huge, sizeof huge), 4);
        std::vector<std::uint8_t> p;
        EXPECT_EQ(ReadFrame(sp.b, p, 1024), ReadResult::TooLarge);
        EXPECT_LT(p.capacity(), 1024u);  // nothing was allocated for it
    }
    {
        SocketPair sp;
        std::atomic<bool> stop{false};
        std::thread t([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stop = true;
        });
        std::vector<std::uint8_t> p;
        // Nothing is ever written. Once the other thread sets the flag after about 30 ms,
        // ReadFrame returns Stopped instead of blocking forever.
        EXPECT_EQ(ReadFrame(sp.b, p, kMaxFrame, [&] { return stop.load(); }), ReadResult::Stopped);
        t.join();
    }
}

TEST(WireTest, WriteToClosedPeerFailsWithoutSignal) {
    SocketPair sp;
    ::close(sp.b);
    sp.b = -1;
    FrameBuilder b(Call::Hello);
    // Reaching the expectation at all shows no SIGPIPE killed the process.
    EXPECT_FALSE(WriteFrame(sp.a, b.Finish()));
}

TEST(WireTest, CallNames) {
    Call c{};
    ASSERT_TRUE(CallFromName("cegetversionex", &c));
    EXPECT_EQ(c, Call::GetVersionEx);
    EXPECT_EQ(CallName(Call::Invoke), "CeRapiInvoke");
    EXPECT_FALSE(CallFromName("CeFormatDisk", &c));
    // Walks every value from Hello to Last. Each must have a non-empty name that maps back to the
    // same value.
    for (int i = 1; i <= static_cast<int>(Call::Last); ++i) {
        auto name = CallName(static_cast<Call>(i));
        ASSERT_FALSE(name.empty()) << i;
        ASSERT_TRUE(CallFromName(name, &c));
        EXPECT_EQ(static_cast<int>(c), i);
    }
}

}  // namespace
}  // namespace platform::rapi::wire
