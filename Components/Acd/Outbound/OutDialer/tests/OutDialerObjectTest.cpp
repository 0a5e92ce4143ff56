// The outbound active object's load fails when its do-not-call lists' catalogue cannot be
// read (the rest of its load is in OutDialerHandlerTest, over the live distributor).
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
