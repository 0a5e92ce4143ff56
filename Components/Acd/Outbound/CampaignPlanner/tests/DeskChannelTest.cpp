// The facade end to end: a campaign manager's desktop in another process signs on over the
// channel, gets the facade through the facade engine's broker, adds a campaign through the
// catalogue it hands out and imports requests into it.
#include "Components/Acd/Outbound/CampaignPlanner/tests/CampaignPlannerFixture.h"
#include "Components/Acd/Outbound/CampaignPlanner/tests/DeskChannel.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Testing/ChildProcess.h"

namespace KELvo::Outbound::Planner::Tests {
namespace {

class DeskChannelTest : public CampaignPlannerTest {};

TEST_P(DeskChannelTest, ADesktopInAnotherProcessAddsACampaignAndImportsRequests)
{
    namespace Reg = Platform::Registry;
    Reg::Key roles;
    ASSERT_EQ(Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("Roles"), roles), 0);
    ASSERT_EQ(roles.SetString("Kelvo Call Center Outbound Campaign Managers", "S-1-5-21-1-2-3-3001"), 0);
    CDeskChannel channel;
    Testing::ChildProcess desk("CampaignManagerDesk", {std::to_string(channel.Port())});
    EXPECT_EQ(desk.Receive(), 'd');
    EXPECT_EQ(desk.Join(), 0);

    ComPtr<ZEZOutboundCampaign> campaign;
    ASSERT_EQ(planner->GetCampaignByID(Bstr(u"Desk"), campaign.Put()), S_OK);
    Bstr name;
    ASSERT_EQ(campaign->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name.Utf8(), "DeskCampaign");
    auto rows = Look().Query("SELECT CustomerID, Address FROM ACD_CustomerSession WHERE QueueID = 'Desk' "
                             "AND SessionEnd IS NULL ORDER BY CustomerID");
    std::vector<std::string> imported;
    for (std::size_t i = 0; i < rows.Size(); ++i) imported.push_back(rows[i][0].AsText() + " " + rows[i][1].AsText());
    EXPECT_EQ(imported, (std::vector<std::string>{"d1 5556001", "d2 5556002"}));
}

KELVO_ACD_ON_BOTH_BACKENDS(DeskChannelTest);

} // namespace
} // namespace KELvo::Outbound::Planner::Tests
