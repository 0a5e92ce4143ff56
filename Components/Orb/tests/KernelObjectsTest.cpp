// The named kernel objects of the manager process and their holders.
#include "Components/Common/Module/Module.h"
#include "Components/Orb/KernelObjects.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <ostream>
#include <string>

namespace KELvo::Orb::Tests {
namespace {

namespace Sync = Platform::Sync;
using Platform::S_OK;

// Checks the shared blocks, events and mutex of the manager process by opening them a second time
// under the same names, as another process would. SharedBlockTest runs once for each BlockCase,
// which joins a label, a block name and the expected size in bytes; the other tests stand alone.
// Each works under a temporary state root, which must exist before the first object is made.
// Scopes and explicit closes decide when a holder ends, so their order is part of what is tested.
struct BlockCase {
    const char* name;
    const char* blockName;
    std::size_t size;
};
// googletest calls this to name the parameter in its messages instead of dumping its bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class SharedBlockTest : public Testing::TempStateRootTest, public ::testing::WithParamInterface<BlockCase> {};

// A second manager process finds the block its first one made, and does not clear it.
TEST_P(SharedBlockTest, IsZeroFilledOnlyWhenMade)
{
    const BlockCase& c = GetParam();
    CSharedBlock first = CSharedBlock::Writable(c.blockName, c.size);
    ASSERT_TRUE(first.IsShared());
    ASSERT_EQ(first.Size(), c.size);
    const std::string zeros(c.size, '\0');
    EXPECT_EQ(std::memcmp(first.Data(), zeros.data(), c.size), 0);
    std::memset(first.Data(), 0x5A, c.size);

    CSharedBlock second = CSharedBlock::Writable(c.blockName, c.size);
    // The last byte is read, index 15 for a block of 16 and index 0 for a block of 1, so the
    // second view must reach to the end of the block. The first holder has to stay alive until
    // here.
    EXPECT_EQ(static_cast<const unsigned char*>(second.Data())[c.size - 1], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SharedBlockTest,
                         ::testing::Values(BlockCase{"Counters", kCountersBlockName, 16},
                                           BlockCase{"DebuggerCommand", kDebuggerCommandBlockName, 32},
                                           BlockCase{"DebuggerPresence", kDebuggerPresenceBlockName, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KernelObjectsTest, AReadOnlyBlockIsMadeWhenMissingAndReadWhenThere)
{
    Testing::TempStateRoot root;
    {
        CSharedBlock made = CSharedBlock::ReadOnly(kHeapTraceBlockName);
        EXPECT_TRUE(made.IsShared());
        EXPECT_EQ(made.Size(), 12u);
        EXPECT_EQ(static_cast<const unsigned char*>(made.Data())[11], 0);
    }
    // The writer stays open while the reader is made, so ReadOnly finds an existing block this
    // time and must show the 7 instead of a cleared byte.
    CSharedBlock writer = CSharedBlock::Writable(kHeapTraceBlockName, 12);
    static_cast<unsigned char*>(writer.Data())[3] = 7;
    CSharedBlock reader = CSharedBlock::ReadOnly(kHeapTraceBlockName);
    EXPECT_EQ(static_cast<const unsigned char*>(reader.Data())[3], 7);
}

TEST(KernelObjectsTest, AnUnusableNameFallsBackToAPrivateBlock)
{
    Testing::TempStateRoot root;
    // The explicit length keeps the null inside the name: 10 characters, the null and 4 more make
    // 15. Without it the string would end at the null and be a usable name.
    CSharedBlock block = CSharedBlock::Writable(std::string("Global\\bad\0name", 15), 16);
    EXPECT_FALSE(block.IsShared());
    ASSERT_EQ(block.Size(), 16u);
    EXPECT_EQ(static_cast<const unsigned char*>(block.Data())[15], 0);
}

TEST(KernelObjectsTest, TheServerUpEventExistsExactlyWhileItsHolderLives)
{
    Testing::TempStateRoot root;
    Sync::Event probe;
    EXPECT_TRUE(Platform::FAILED(Sync::Event::Open(kServerUpEventName, probe)));
    {
        CServerUpEvent up;
        EXPECT_FALSE(up.Existed());
        ASSERT_EQ(Sync::Event::Open(kServerUpEventName, probe), S_OK);
        EXPECT_EQ(Sync::Wait(probe, 0), Sync::WAIT_TIMEOUT); // never set
        // The probe gives up its own handle first, so that the last check depends on the holder
        // alone.
        probe.Close();
    }
    EXPECT_TRUE(Platform::FAILED(Sync::Event::Open(kServerUpEventName, probe)));
}

TEST(KernelObjectsTest, TheProcessObjectsAreAllThere)
{
    Testing::TempStateRoot root;
    CProcessObjects objects;
    EXPECT_TRUE(objects.counters.IsShared());
    EXPECT_TRUE(objects.debuggerCommand.IsShared());
    EXPECT_TRUE(objects.debuggerPresence.IsShared());
    Sync::Event request, reply;
    Sync::Mutex mutex;
    EXPECT_EQ(Sync::Event::Open(kDebuggerRequestEventName, request), S_OK);
    EXPECT_EQ(Sync::Event::Open(kDebuggerReplyEventName, reply), S_OK);
    EXPECT_EQ(Sync::Mutex::Open(kDebuggerMutexName, mutex), S_OK);
}

TEST(KernelObjectsTest, AMutexLockOwnsTheMutexForItsScope)
{
    Testing::TempStateRoot root;
    CMutexHolder holder(false, kDebuggerMutexName);
    // The attempt runs on a thread of its own because a mutex belongs to a thread: the one that
    // holds it could take it again and would prove nothing.
    auto tryElsewhere = [] {
        return std::async(std::launch::async, [] {
                   Sync::Mutex other;
                   Sync::Mutex::Open(kDebuggerMutexName, other);
                   Platform::DWORD r = Sync::Wait(other, 0);
                   // Given back on the thread that took it, before that thread ends.
                   if (r == Sync::WAIT_OBJECT_0) other.Release();
                   return r;
               })
            .get();
    };
    {
        CMutexLock lock(holder);
        EXPECT_EQ(tryElsewhere(), Sync::WAIT_TIMEOUT);
    }
    EXPECT_EQ(tryElsewhere(), Sync::WAIT_OBJECT_0);
}

TEST(KernelObjectsTest, TheStopEventOfProcess0x1234)
{
    // The expected name fits the process id written digit by digit from the lowest, with A for 0:
    // 4, 3, 2, 1 give EDCB and the four leading zeros give AAAA.
    EXPECT_EQ(FormatProcessStopEventName(0x1234), "Global\\EDCBAAAA-F3F0BD5C666137bdCE508BD151D64D64");
}

} // namespace
} // namespace KELvo::Orb::Tests
