// The engine's counters in shared memory as another process on the machine reads them:
// the engine-wide block and the chain of line counter blocks, byte for byte.
#include "Components/Switchboard/Engine/EngineCounters.h"
#include "Components/Switchboard/Engine/LineCounters.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Testing/FakeLocator/FakeLocator.h"
#include "Testing/RunProgram.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace KELvo;

// What the reader in its own process prints.
std::string ReadFromOutside()
{
    Testing::ProgramRun run = Testing::RunProgram(KELVO_ENGINE_COUNTER_READER, {});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

// What the module does when it is loaded.
class EngineCountersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineCountersBlock();
        OpenLineCounterDirectory();
    }
};

std::vector<std::unique_ptr<CLineCounterSlot>> TakeSlots(int n)
{
    std::vector<std::unique_ptr<CLineCounterSlot>> slots;
    for (int i = 0; i < n; ++i) slots.push_back(std::make_unique<CLineCounterSlot>());
    return slots;
}

TEST_F(EngineCountersTest, AnotherProcessReadsValuesAndLineNamesAsLaidOut)
{
    ResetEngineCounters();
    ResetLineCounterDirectory();
    IncrementCounter(EngineCounter::LiveCalls);
    IncrementCounter(EngineCounter::LiveCalls);
    StoreCounter(EngineCounter::ResponseTime, 42);
    StoreCounter(EngineCounter::OverloadState, 3);
    auto lines = TakeSlots(2);
    lines[0]->WriteName(u"Reception");
    lines[0]->WriteValue(kLineKindOffset, 1);
    lines[1]->WriteName(std::u16string(70, u'x')); // only the first 64 units are kept
    lines[1]->WriteValue(kLineKindOffset, 2);
    const std::string block = lines[0]->BlockName();
    ASSERT_EQ(lines[1]->BlockName(), block);
    EXPECT_EQ(ReadFromOutside(), "counter 0 2\n"
                                 "counter 100 42\n"
                                 "counter 244 3\n"
                                 "directory " + block + " " + block + "\n"
                                 "block " + block + " next= previous= used=2\n"
                                 "slot 1 kind=2 name=" + std::string(64, 'x') + "\n"
                                 "slot 0 kind=1 name=Reception\n");
}

TEST_F(EngineCountersTest, The97thLineOpensASecondBlock)
{
    ResetLineCounterDirectory();
    auto lines = TakeSlots(97);
    const std::string first = lines[0]->BlockName(), second = lines[96]->BlockName();
    ASSERT_NE(first, second);
    EXPECT_TRUE(IsLineCounterBlockName(Platform::Utf8ToUtf16(second)));
    EXPECT_EQ(lines[95]->BlockName(), first);
    EXPECT_EQ(lines[96]->Index(), 0u);
    const std::string out = ReadFromOutside();
    EXPECT_NE(out.find("directory " + second + " " + first + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("block " + first + " next=" + second + " previous= used=96\n"), std::string::npos) << out;
    EXPECT_NE(out.find("block " + second + " next= previous=" + first + " used=1\n"), std::string::npos) << out;
}

// The names of the chain's blocks from the oldest, as the reader walked them.
std::vector<std::string> Chain(const std::string& out)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while ((at = out.find("block ", at)) != std::string::npos) {
        at += 6;
        names.push_back(out.substr(at, out.find(' ', at) - at));
    }
    return names;
}

TEST_F(EngineCountersTest, FullBlocksWaitAtTheOldestEndAndOneWithRoomBecomesTheNewest)
{
    ResetLineCounterDirectory();
    auto a = TakeSlots(96);
    auto b = TakeSlots(96); // b filled while a was older: b moves to the oldest end
    const std::string nameA = a[0]->BlockName(), nameB = b[0]->BlockName();
    EXPECT_EQ(Chain(ReadFromOutside()), (std::vector<std::string>{nameB, nameA}));
    auto c = TakeSlots(1); // the current block (a) is full: a new one
    const std::string nameC = c[0]->BlockName();
    EXPECT_EQ(Chain(ReadFromOutside()), (std::vector<std::string>{nameB, nameA, nameC}));
    b[10].reset(); // the oldest block regains a slot and stays where it is
    EXPECT_EQ(Chain(ReadFromOutside()), (std::vector<std::string>{nameB, nameA, nameC}));
    a[3].reset(); // a full block with an older one regains a slot: it becomes the newest
    EXPECT_EQ(Chain(ReadFromOutside()), (std::vector<std::string>{nameB, nameC, nameA}));
    CLineCounterSlot next;
    EXPECT_EQ(next.BlockName(), nameA);
    EXPECT_EQ(next.Index(), 3u);
}

TEST_F(EngineCountersTest, AFreedSlotIsTheNextTaken)
{
    ResetLineCounterDirectory();
    auto lines = TakeSlots(10);
    ASSERT_EQ(lines[5]->Index(), 5u);
    lines[5].reset();
    lines[7].reset();
    EXPECT_EQ(CLineCounterSlot().Index(), 7u); // last in, first out
    CLineCounterSlot again;
    EXPECT_EQ(again.Index(), 7u);
    CLineCounterSlot next;
    EXPECT_EQ(next.Index(), 5u);
}

TEST_F(EngineCountersTest, TheLastLineUnlinksItsBlock)
{
    ResetLineCounterDirectory();
    std::string name;
    {
        CLineCounterSlot only;
        name = only.BlockName();
    }
    EXPECT_EQ(ReadFromOutside(), "directory  \n");
    Platform::Sync::SharedMemory gone;
    EXPECT_TRUE(Platform::FAILED(Platform::Sync::SharedMemory::Open(name, kLineCounterBlockSize, false, gone)));
    CLineCounterSlot fresh;
    EXPECT_NE(fresh.BlockName(), name);
}

TEST_F(EngineCountersTest, BuildingAVirtualPBXStartsFromZeroAndANewChain)
{
    Testing::FakeLocator locator; // the object needs nothing of it until it loads
    IncrementCounter(EngineCounter::CallsCreated);
    CLineCounterSlot before;
    auto pbx = CVirtualPBX::Make();
    for (std::uint32_t i = 0; i < kEngineCountersSize / 4; ++i) EXPECT_EQ(ReadCounter(static_cast<EngineCounter>(i)), 0) << i;
    CLineCounterSlot after;
    EXPECT_NE(after.BlockName(), before.BlockName());
    EXPECT_EQ(after.Index(), 0u);
}

TEST_F(EngineCountersTest, RefusedCreationGivesPrivateCounters)
{
    CCounterBlock block;
    bool created = false;
    block.Open(std::string_view("Global\\Refused\0Name", 19), kEngineCountersSize, &created);
    EXPECT_FALSE(block.IsShared());
    EXPECT_TRUE(created);
    ASSERT_NE(block.Bytes(), nullptr);
    block.Bytes()[kEngineCountersSize - 1] = 7; // writable to its end
    EXPECT_EQ(block.Bytes()[0], 0);
}

} // namespace
