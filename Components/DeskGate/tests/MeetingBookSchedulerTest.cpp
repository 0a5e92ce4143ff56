// Conferences through "TSHelper" over the channel against the task scheduler itself: the
// scheduler checks the desktop user, so an administrator's desktop schedules and a plain
// user's is refused.
#include "Components/DeskGate/RemoteObject.h"
#include "Components/Loom/tests/SchedulerTestSupport.h"
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Testing/DeskGateClient.h"

namespace KELvo::DeskGate::Tests {
namespace {

constexpr const char* kAdmin = "user KELVO\\ada S-1-5-21-1-2-3-1200 S-1-22-2-5002";
constexpr const char* kPlainUser = "user KELVO\\bob S-1-5-21-1-2-3-1201 S-1-22-2-5001";

class MeetingBookSchedulerTest : public Scheduler::Tests::SchedulerMachineTest {
protected:
    void SetUp() override
    {
        SchedulerMachineTest::SetUp();
        if (HasFatalFailure()) return;
        gateway_ = std::make_unique<StartedGateway>(
            std::vector<std::pair<Platform::CLSID, Platform::CreatorFn>>{{CLSID_TaskScheduler, &Scheduler::CreateTaskScheduler}});
        ASSERT_TRUE(gateway_->Started());
    }
    void TearDown() override
    {
        gateway_.reset();
        SchedulerMachineTest::TearDown();
    }

    std::unique_ptr<StartedGateway> gateway_;
};

Variant Conference(const char16_t* start)
{
    // Once, in 2030, from its fixed start (8192): without that flag a start keeps only its
    // time of day, from today on, and a task due once at 10:00 would be refused as never
    // running after 10:00. The numbers as strings of digits.
    return ArrayOf(Platform::VT_VARIANT,
                   {Variant(u"room=5"), Variant(start), Variant(u"2030-01-02 11:00:00"), Variant(u"0"), Variant(u"8192"),
                    Variant(u"0")});
}

TEST_F(MeetingBookSchedulerTest, AnAdministratorsDesktopSchedulesAndCancelsAConference)
{
    Testing::DeskGateClient desk(kDefaultTcpPort, kAdmin);
    const std::uint32_t book = desk.Take(u"TSHelper");
    ASSERT_NE(book, 0u);
    auto added = desk.Invoke(book, u"Add", Conference(u"2030-01-02 10:00:00"));
    ASSERT_EQ(added.hr, S_OK);
    ASSERT_EQ(added.value.Type(), Platform::VT_BSTR);
    const Bstr id = added.value.Str();
    EXPECT_EQ(Stored(id.View(), u"ServiceName"), Variant(u"Conference"));
    EXPECT_EQ(Stored(id.View(), u"ConfigURL"), Variant(u"KELvo.ORB:!{3361B80E-D28C-4438-8D28-6F100CB42FEF}"));
    EXPECT_EQ(Stored(id.View(), u"Parameters"), Variant(u"room=5"));

    // A text that is no date schedules nothing; nor do five elements.
    EXPECT_EQ(desk.Invoke(book, u"Add", Conference(u"no date")).hr, Platform::DISP_E_TYPEMISMATCH);
    EXPECT_EQ(desk.Invoke(book, u"Add", ArrayOf(Platform::VT_VARIANT, {Variant(u"p"), Variant(1.0), Variant(2.0),
                                                                       Variant(0), Variant(0)}))
                  .hr,
              Platform::E_FAIL);

    auto removed = desk.Invoke(book, u"Remove", Variant(id));
    EXPECT_EQ(removed.hr, S_OK);
    EXPECT_EQ(Stored(id.View(), u"ServiceName").Type(), Platform::VT_EMPTY);
}

TEST_F(MeetingBookSchedulerTest, APlainUsersDesktopIsRefusedByTheScheduler)
{
    Testing::DeskGateClient desk(kDefaultTcpPort, kPlainUser);
    const std::uint32_t book = desk.Take(u"TSHelper");
    ASSERT_NE(book, 0u);
    EXPECT_EQ(desk.Invoke(book, u"Add", Conference(u"2030-01-02 10:00:00")).hr, Platform::E_ACCESSDENIED);
}

} // namespace
} // namespace KELvo::DeskGate::Tests
