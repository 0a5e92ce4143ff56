// Work handed to the offload thread: its result comes back to the fiber, the scheduler
// runs other fibers meanwhile, file writes land at their offsets, and a stop waits for
// the work in hand.
#include "FiberTestSupport.h"
#include "Platform/Fiber/IoErrors.h"
#include "Platform/Fiber/Offload.h"
#include "Testing/TempDirectory.h"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Platform;
using namespace Platform::Fiber;
using OffloadTest = FiberTesting::RuntimeFixture;

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(OffloadTest, FileWritesFromSeveralFibersLandAtTheirOffsets)
{
    Testing::TempDirectory dir;
    const std::filesystem::path path = dir.Path() / "log0.log";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    constexpr int kFibers = 6;
    constexpr std::size_t kBlock = 70000; // not a multiple of a page
    HRESULT results[kFibers];
    std::atomic<int> onScheduler{0};
    const std::thread::id testThread = std::this_thread::get_id();
    std::thread::id schedulerThread;
    // Started last block first, so that the order of the offsets is not the order of the
    // writes.
    for (int i = kFibers - 1; i >= 0; --i) {
        Spawn([&, i] {
            schedulerThread = std::this_thread::get_id();
            const std::string block(kBlock, static_cast<char>('a' + i));
            results[i] = WriteFileAt(fd, static_cast<std::uint64_t>(i) * kBlock, block.data(), block.size());
            EXPECT_EQ(Offload([&] {
                          if (std::this_thread::get_id() == schedulerThread || std::this_thread::get_id() == testThread)
                              ++onScheduler;
                          return S_OK;
                      }),
                      S_OK);
        });
    }
    ASSERT_TRUE(ended.WaitFor(kFibers));
    close(fd);
    std::string expected;
    for (int i = 0; i < kFibers; ++i) {
        EXPECT_EQ(results[i], S_OK) << i;
        expected += std::string(kBlock, static_cast<char>('a' + i));
    }
    EXPECT_TRUE(ReadFile(path) == expected);
    EXPECT_EQ(onScheduler, 0) << "the work ran on a thread of its own";
}

TEST_F(OffloadTest, OtherFibersRunWhileWorkIsOffloaded)
{
    Testing::Gate opened;
    HRESULT result = E_FAIL;
    bool sawGate = false;
    Spawn([&] {
        result = Offload([&] {
            sawGate = opened.Wait();
            return S_FALSE;
        });
    });
    // Runs only if the scheduler is free while the first fiber's work blocks.
    Spawn([&] { opened.Open(); });
    ASSERT_TRUE(ended.WaitFor(2));
    EXPECT_TRUE(sawGate);
    EXPECT_EQ(result, S_FALSE) << "the work's own result";
}

TEST_F(OffloadTest, FailuresComeBackAsTheirCodes)
{
    Testing::TempDirectory dir;
    const std::filesystem::path path = dir.Path() / "read-only";
    std::ofstream(path) << "x";
    const int readOnly = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    ASSERT_GE(full, 0);
    const struct {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    } cases[] = {
        {"work's failure", [] { return Offload([] { return E_ACCESSDENIED; }); }, E_ACCESSDENIED},
        {"work throws", [] { return Offload([]() -> HRESULT { throw std::runtime_error("x"); }); }, E_UNEXPECTED},
        {"work runs out of memory", [] { return Offload([]() -> HRESULT { throw std::bad_alloc(); }); }, E_OUTOFMEMORY},
        {"no work", [] { return Offload(nullptr); }, E_INVALIDARG},
        {"write to a file opened for reading", [&] { return WriteFileAt(readOnly, 0, "abc", 3); }, E_HANDLE},
        {"write to a full disk", [&] { return WriteFileAt(full, 0, "abc", 3); }, KELVO_HR(0x80070070)},
        {"nothing to write", [&] { return WriteFileAt(full, 0, nullptr, 0); }, S_OK},
    };
    int fibers = 0;
    for (const auto& c : cases) {
        HRESULT result = S_OK;
        Spawn([&] { result = c.call(); });
        ASSERT_TRUE(ended.WaitFor(++fibers));
        EXPECT_EQ(result, c.expected) << c.what;
    }
    std::thread::id ranOn;
    EXPECT_EQ(Offload([&] {
                  ranOn = std::this_thread::get_id();
                  return S_FALSE;
              }),
              S_FALSE);
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "off a fiber the caller runs the work itself";
    close(readOnly);
    close(full);
}

TEST_F(OffloadTest, StopReturnsOnlyAfterTheWorkInHand)
{
    Testing::Gate started, mayFinish;
    std::atomic<bool> finished{false};
    Spawn([&] {
        int onStack = 0; // the work writes into the fiber's stack
        Offload([&] {
            started.Open();
            mayFinish.Wait();
            onStack = 1;
            finished = true;
            return S_OK;
        });
        Park(); // until the stop, if the work ended first
    });
    ASSERT_TRUE(started.Wait());
    bool finishedAtStop = false;
    std::thread stopper([&] {
        EXPECT_EQ(Stop(), S_OK);
        finishedAtStop = finished;
    });
    mayFinish.Open();
    stopper.join();
    EXPECT_TRUE(finishedAtStop);
    EXPECT_EQ(ended.Value(), 0) << "the fiber was unwound";
    ASSERT_EQ(Start(clock), S_OK); // for the fixture's own Stop
}

} // namespace
