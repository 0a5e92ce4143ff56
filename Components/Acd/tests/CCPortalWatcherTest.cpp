// The supervisor-session watcher over a live distributor: a listener hears everything known
// so far when it registers and every creation and deletion after, an agent deleted without
// ever being reported is still passed on, and once the last listener has gone the watcher
// listens no more until it is made again.
#include "Components/Acd/CCPortal/SupervisorWatcher.h"
#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/QueueEngine/TimerManager.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/PortalListener.h"
#include "Components/Common/Module/ModuleClock.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/AcdRemoteStandIns.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Portal::CSupervisorSessionWatcher;
using Portal::CSupervisorWatcherUse;

class CCPortalWatcherTest : public AcdLiveObjectsTest {
protected:
    void SetUp() override
    {
        AcdLiveObjectsTest::SetUp();
        ProcessTimers(); // made on the real clock: it outlives the case's virtual one
        SetModuleClock(&clock_);
        RegisterClassObject(CLSID_ACDConnection, &CACDConnection::Create, &cookie_);
        ASSERT_EQ(CACDConnection::Create(nullptr, IID_IACDConnection, connection_.PutVoid()), Platform::S_OK);
        ASSERT_EQ(connection_->OpenAdministratorSession(admin_.Put()), Platform::S_OK);
    }
    void TearDown() override
    {
        admin_ = nullptr;
        connection_ = nullptr;
        Platform::CoRevokeClassObject(cookie_);
        SetModuleClock(nullptr);
        AcdLiveObjectsTest::TearDown();
    }

    Testing::VirtualClock clock_;
    Testing::CAcdRemoteStandIns standIns_;
    Platform::DWORD cookie_ = 0;
    ComPtr<IACDConnection> connection_;
    ComPtr<IACDAdministratorSession> admin_;
};

TEST_P(CCPortalWatcherTest, ALateListenerHearsEverythingSoFarThenEveryChange)
{
    ComPtr<IACDQueue> sales;
    ASSERT_EQ(admin_->CreateQueue(Bstr(u"Sales"), Bstr(), sales.Put()), Platform::S_OK);
    CSupervisorWatcherUse watcher;
    CListener first;
    watcher->Register(&first);
    // The distributor's replay of its lists follows the subscription.
    ASSERT_TRUE(first.WaitForText("q:" + IdOf(sales.Get())));
    ComPtr<IACDAgent> ann;
    ASSERT_EQ(admin_->CreateAgent(Bstr(u"ann"), Bstr(u"Ann"), ann.Put()), Platform::S_OK);
    ASSERT_TRUE(first.WaitForText("agent created " + IdOf(ann.Get())));

    // Registered later (and twice): told once, with the queue and agent made meanwhile.
    CListener late;
    watcher->Register(&late);
    watcher->Register(&late);
    const std::vector<std::string> lines = late.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("q:" + IdOf(sales.Get())), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("a:" + IdOf(ann.Get())), std::string::npos) << lines[0];

    ASSERT_EQ(admin_->DeleteAgent(ann.Get()), Platform::S_OK);
    // Her personal queue goes with her.
    EXPECT_TRUE(late.WaitForText("agent deleted " + IdOf(ann.Get())));
    watcher->Unregister(&first);
    watcher->Unregister(&late);
}

TEST_P(CCPortalWatcherTest, AnAgentNotInTheListIsStillPassedOnWhenDeleted)
{
    CSupervisorWatcherUse watcher;
    CListener listener;
    watcher->Register(&listener);
    ASSERT_TRUE(listener.WaitFor(1));
    ComPtr<IACDAgent> bob;
    ASSERT_EQ(admin_->CreateAgent(Bstr(u"bob"), Bstr(u"Bob"), bob.Put()), Platform::S_OK);
    ASSERT_TRUE(listener.WaitForText("agent created " + IdOf(bob.Get())));
    ASSERT_EQ(admin_->DeleteAgent(bob.Get()), Platform::S_OK);
    const std::string deleted = "agent deleted " + IdOf(bob.Get());
    auto count = [&] {
        auto lines = listener.Lines();
        return std::count(lines.begin(), lines.end(), deleted);
    };
    ASSERT_TRUE(Testing::Eventually([&] { return count() >= 1; }));
    // Gone from the list now: told again all the same.
    ASSERT_EQ(watcher->Notifications()->OnAgentDeleted(bob.Get()), Platform::S_OK);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(watcher->Notifications()->OnAgentDeleted(nullptr), Platform::E_INVALIDARG);
    watcher->Unregister(&listener);
    EXPECT_FALSE(watcher->Notifications());
}

TEST_P(CCPortalWatcherTest, AfterTheLastListenerNothingIsHeardUntilTheWatcherIsMadeAgain)
{
    CListener gone, refused;
    std::size_t heard = 0;
    {
        CSupervisorWatcherUse watcher;
        watcher->Register(&gone);
        ASSERT_TRUE(gone.WaitFor(1));
        watcher->Unregister(&gone);
        heard = gone.Lines().size();
        ComPtr<IACDQueue> quiet;
        ASSERT_EQ(admin_->CreateQueue(Bstr(u"Quiet"), Bstr(), quiet.Put()), Platform::S_OK);
        watcher->Register(&refused);
        EXPECT_TRUE(refused.Lines().empty());
    }
    EXPECT_EQ(gone.Lines().size(), heard);
    // Made again: listening again, with the queue made meanwhile.
    CSupervisorWatcherUse again;
    CListener fresh;
    again->Register(&fresh);
    EXPECT_TRUE(fresh.WaitForText("q:"));
    again->Unregister(&fresh);
}

TEST_P(CCPortalWatcherTest, AWatcherThatCannotBeMadeCountsNoUse)
{
    Platform::CoRevokeClassObject(std::exchange(cookie_, 0));
    {
        // A clean class store: a case before this one in the same process may have registered
        // the distributor's module there, and the class would then be found through it.
        Testing::TempStateRoot root;
        EXPECT_NE(Raised([] { CSupervisorSessionWatcher::Acquire(); }).first, Platform::S_OK);
    }
    // Nothing was counted: a release changes nothing and the next use, once the class is
    // there, makes the watcher.
    CSupervisorSessionWatcher::Release();
    RegisterClassObject(CLSID_ACDConnection, &CACDConnection::Create, &cookie_);
    CSupervisorWatcherUse watcher;
    CListener listener;
    watcher->Register(&listener);
    EXPECT_TRUE(listener.WaitFor(1));
    watcher->Unregister(&listener);
}

KELVO_ACD_ON_BOTH_BACKENDS(CCPortalWatcherTest);

} // namespace
} // namespace KELvo::Acd::Tests
