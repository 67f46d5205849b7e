// CeRapiInvoke's reading of an agent call's answer, against a stand-in handheld that answers with
// bytes written out by hand: the answer block reaches the caller whole, bytes it does not take are
// dropped without putting the link out of step, and an answer that cannot be one drops the link.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/unix_socket.h"
#include "platform/rapi/rapi.h"
#include "platform/rapi/wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A handheld that greets, answers each request with the next of `answers` as raw bytes, and after
// the last hangs up (or, with `stay`, waits until the desktop leaves).
class CannedHandheld {
  public:
    explicit CannedHandheld(std::vector<Bytes> answers, bool stay = false)
        : answers_(std::move(answers)), stay_(stay) {
        char dir[] = "/tmp/rapi-invoke-XXXXXX";
        dir_ = ::mkdtemp(dir);
        const std::string path = dir_ + "/rapi.sock";
        listener_ = platform::ListenUnixSocket(path, 1);
        EXPECT_GE(listener_, 0);
        platform::rapi::SetEndpoint(path);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CannedHandheld() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
        std::filesystem::remove_all(dir_);
    }

  private:
    void Serve() {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::vector<std::uint8_t> request;
        // The greeting: version 1, accepted.
        const Bytes hello = {8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        if (platform::rapi::wire::ReadFrame(fd, request) == platform::rapi::wire::ReadResult::Ok)
            ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        for (const Bytes& answer : answers_) {
            if (platform::rapi::wire::ReadFrame(fd, request) !=
                platform::rapi::wire::ReadResult::Ok)
                break;
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        std::uint8_t c;
        while (stay_ && ::recv(fd, &c, 1, 0) > 0) {
        }
        ::close(fd);
    }

    std::vector<Bytes> answers_;
    bool stay_;
    std::string dir_;
    int listener_ = -1;
    std::thread thread_;
};

struct Result {
    HRESULT hr;
    bool hasOutput;
    Bytes output;
};

Result Call() {
    DWORD cb = 0xFFFF;
    BYTE* out = nullptr;
    HRESULT hr =
        CeRapiInvoke(u"ZELK62INVOKE", u"FnZELKReadFlash", 0, nullptr, &cb, &out, nullptr, 0);
    Result r{hr, out != nullptr, {}};
    if (out) {
        r.output.assign(out, out + cb);
        EXPECT_EQ(LocalFree(out), nullptr);
    }
    return r;
}

class RapiInvokeTest : public ::testing::Test {
  protected:
    void TearDown() override { CeRapiUninit(); }
};

// Answers as the handheld sends them: frame length, i32 result, u32 has-answer, the answer block.
const Bytes kHello5 = {17, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
const Bytes kFailed = {12, 0, 0, 0, 0x05, 0x40, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes kEmptyBlock = {12, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};

TEST_F(RapiInvokeTest, AnswersReachTheCallerWholeAndWhatIsLeftOverIsDropped) {
    const std::size_t before = platform::LiveLocalBlocks();
    CannedHandheld hh({
        kHello5,
        kFailed,
        kEmptyBlock,
        // A block and three bytes behind it.
        {16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x', 7, 7, 7},
        // No answer, yet a block of two bytes.
        {14, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 9, 9},
        kHello5,
    });
    ASSERT_EQ(CeRapiInit(), S_OK);
    auto r = Call();
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.output, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    r = Call();
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_FALSE(r.hasOutput);
    r = Call();
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_TRUE(r.hasOutput);  // an answer of no bytes is still an answer
    EXPECT_TRUE(r.output.empty());
    r = Call();
    EXPECT_EQ(r.output, Bytes{'x'});
    r = Call();
    EXPECT_EQ(r.hr, S_FALSE);
    EXPECT_FALSE(r.hasOutput);
    // Still in step: the last answer is read as the one it is.
    r = Call();
    EXPECT_EQ(r.output, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(CeRapiGetError(), S_OK);
    EXPECT_EQ(platform::LiveLocalBlocks(), before);
}

TEST_F(RapiInvokeTest, NoRoomForTheAnswerFailsTheCallAndKeepsTheLink) {
    CannedHandheld hh({kHello5, kHello5});
    ASSERT_EQ(CeRapiInit(), S_OK);
    const std::size_t before = platform::LiveLocalBlocks();
    platform::FailNextLocalAllocs(1);
    auto r = Call();
    EXPECT_EQ(r.hr, E_OUTOFMEMORY);
    EXPECT_FALSE(r.hasOutput);
    EXPECT_EQ(platform::LiveLocalBlocks(), before);
    EXPECT_EQ(Call().output, (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(RapiInvokeTest, AnAnswerThatCannotBeOneDropsTheLink) {
    struct Case {
        const char* what;
        Bytes answer;
        bool stay;  // the handheld stays on the link after it
    };
    // Sent with a good answer right behind, which must not be taken for the rest of a bad one.
    auto then = [](Bytes bad) {
        bad.insert(bad.end(), kHello5.begin(), kHello5.end());
        return bad;
    };
    const Case cases[] = {
        {"a block longer than its frame",
         then({13, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'h'}), true},
        {"a frame too short for the result", then({4, 0, 0, 0, 0, 0, 0, 0}), true},
        {"a block cut short by a hang-up",
         {17, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 'h'},
         false},
        {"a head cut short by a hang-up", {17, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = platform::LiveLocalBlocks();
        {
            CannedHandheld hh({c.answer}, c.stay);
            ASSERT_EQ(CeRapiInit(), S_OK);
            // A reader that takes the bad answer for a good one waits for bytes that never come;
            // it is let go after a while.
            auto call = std::async(std::launch::async, Call);
            if (call.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << "the call waits for the rest of an answer that cannot be one";
                CeRapiUninit();
            }
            auto r = call.get();
            EXPECT_EQ(r.hr, platform::rapi::kLinkDown);
            EXPECT_FALSE(r.hasOutput);
            EXPECT_EQ(CeRapiGetError(), platform::rapi::kLinkDown);
            CeRapiUninit();
        }
        EXPECT_EQ(platform::LiveLocalBlocks(), before);
    }
}

}  // namespace
