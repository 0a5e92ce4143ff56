// The outbound active object as this module holds it: it is made only on its own, makes the
// process's do-not-call list manager from the database when it loads and hands it out, and
// zeroes the shared outbound counters.
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Outbound/OutDialer/OutDialerClasses.h"
#include "Components/Acd/Outbound/OutDialer/OutboundCounters.h"
#include "Components/Acd/Outbound/OutDialer/tests/OutDialerFixture.h"
#include "Components/Acd/tests/AcdDbFixture.h"

#include <gtest/gtest.h>

namespace KELvo::Outbound::Tests {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Acd::Tests::Backend;
using Acd::Tests::BackendName;

class OutDialerObjectTest : public Acd::Tests::AcdDbTest {};

TEST_P(OutDialerObjectTest, LoadMakesTheOneListManagerAndZeroesTheCounters)
{
    COutboundCounters counters;
    ASSERT_EQ(counters.Open(), Platform::S_OK);
    counters.Increment(kPlacedCallsCounter);
    counters.Increment(kNoFreeLineCounter);
    EXPECT_EQ(counters.Value(kPlacedCallsCounter), 1u);

    ComPtr<IActiveObject> active;
    ASSERT_EQ(CreateOutDialer(nullptr, IActiveObject::iid, active.PutVoid()), Platform::S_OK);
    std::int32_t flags = 0;
    ASSERT_EQ(active->Load(nullptr, &flags), Platform::S_OK) << Description();
    for (std::size_t i = 0; i < kOutboundCounterCount; ++i) EXPECT_EQ(counters.Value(i), 0u) << i;
    ComPtr<IWorkingObjectPool> pool;
    ASSERT_EQ(active->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid()), Platform::S_OK);
    ComPtr<ZEZOutboundDNCListManager> manager;
    ASSERT_EQ(pool->Get2(ZEZOutboundDNCListManager::iid, manager.PutVoid()), Platform::S_OK);
    EXPECT_EQ(FindDncListManager().Get(), manager.Get());
    ComPtr<IOutboundCallList> other;
    EXPECT_EQ(pool->Get2(IOutboundCallList::iid, other.PutVoid()), Platform::E_NOINTERFACE);
    EXPECT_EQ(active->Reload(nullptr), Platform::E_FAIL);
    ASSERT_EQ(active->Unload(), Platform::S_OK);
    EXPECT_EQ(pool->Get2(ZEZOutboundDNCListManager::iid, manager.PutVoid()), Platform::E_NOINTERFACE);
}

TEST_P(OutDialerObjectTest, ACatalogueThatCannotBeReadFailsTheLoad)
{
    SetConnectString("sqlite:/nonexistent/dir/acd.db");
    ComPtr<IActiveObject> active;
    ASSERT_EQ(CreateOutDialer(nullptr, IActiveObject::iid, active.PutVoid()), Platform::S_OK);
    std::int32_t flags = 0;
    EXPECT_TRUE(Platform::FAILED(active->Load(nullptr, &flags)));
}

KELVO_ACD_ON_BOTH_BACKENDS(OutDialerObjectTest);

} // namespace

} // namespace KELvo::Outbound::Tests
