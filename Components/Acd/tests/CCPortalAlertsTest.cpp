// The supervisors' alert control over a stand-in alert service whose notifications the case
// sends: the events a subscribed client hears (golden texts in tests/data), what a raise and
// its clearing in one batch, a repeated raise and an unknown clearing do, and the alert
// service's configuration read and written through the control.
#include "Components/Acd/CCPortal/AlertControl.h"
#include "Components/Acd/AlarmDesk/AlarmDesk.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Components/Acd/tests/PortalEventRecorder.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Testing/ErrorText.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace KELvo::Acd::Tests {
namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

// Plays the alert service's part: it keeps one configuration text and passes what a case gives
// Notify to the sinks on its single connection point. Controls get it through the class object
// that SetUp registers.
class CStandInAlarmDesk final
    : public Platform::ComObject<CStandInAlarmDesk, Platform::DispatchImpl<IACDAlarmDesk>,
                                 Platform::Via<Platform::IDispatch, IACDAlarmDesk>, Platform::ConnectionPointContainerImpl> {
public:
    // The point is added in the constructor so that point_ is set before a control subscribes or a
    // case calls Notify or Subscribers.
    CStandInAlarmDesk() { point_ = &AddConnectionPoint(IID_IACDAlertNotification); }
    HRESULT get_ConfigXML(Bstr* pVal) override
    {
        std::lock_guard g(lock_);
        *pVal = config_;
        return Platform::S_OK;
    }
    HRESULT put_ConfigXML(const Bstr& newVal) override
    {
        // The one text that is refused. The stored configuration stays as it was, and a case gets
        // a failing write to follow through the control.
        if (newVal.View() == u"bad") return Platform::E_INVALIDARG;
        std::lock_guard g(lock_);
        config_ = newVal;
        return Platform::S_OK;
    }
    HRESULT Start() override { return Platform::S_OK; }

    // The sinks are handed pointers to this call's own locals, so what they point at lasts only
    // until Fire returns. lock_ is not taken here: it guards the configuration alone.
    void Notify(bool raised, Platform::DATE time, const char16_t* type, std::int32_t color, const Bstr& parent,
                ACDObjectsType parentType, const char16_t* counter, Variant value, ACDCounterValueType valueType)
    {
        ACDAlertType alert{Bstr(type), color};
        ACDCounterLocation location{parent, parentType, Bstr(counter)};
        point_->Fire<IACDAlertNotification>([&](IACDAlertNotification* sink) {
            return sink->OnStateChanged(&time, raised ? 1 : 0, &alert, &location, &value, valueType);
        });
    }
    std::size_t Subscribers() const { return point_->Sinks().size(); }

private:
    std::mutex lock_;
    Bstr config_{u"<Configuration/>"};
    Platform::ConnectionPoint* point_ = nullptr;
};

class CAlertSinkRecorder final : public PortalEventRecorder<CAlertSinkRecorder, std::string> {
public:
    static const Platform::IID& EventsIid() { return Portal::DIID_DAlertEvents; }
    // IDispatch arguments arrive last first, so rgvarg[0] is the event's second argument, the
    // text, and rgvarg[1] its first, the date. Any other event is recorded as "?", which makes a
    // comparison fail where dropping it would leave a wait running.
    static std::string Read(Platform::DISPID id, Platform::DISPPARAMS* params)
    {
        if (id == 1 && params && params->cArgs == 2 && params->rgvarg[0].Type() == Platform::VT_BSTR &&
            params->rgvarg[1].Type() == Platform::VT_DATE)
            return params->rgvarg[0].Str().Utf8();
        return "?";
    }
    std::vector<std::string> Events() { return Entries(); }
};

// Global because the class object's create function is a plain function with no context to carry
// the instance.
ComPtr<CStandInAlarmDesk> g_service;
HRESULT CreateService(Platform::IUnknown*, Platform::REFIID riid, void** ppv) { return g_service->QueryInterface(riid, ppv); }

// The text is compared with its line breaks. A file that cannot be opened reads as empty, so the
// check names it.
std::string Golden(const std::string& name)
{
    std::ifstream in(std::string(KELVO_ACD_TEST_DATA) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

class CCPortalAlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service is made before it is registered, since CreateService uses g_service without
        // testing it; TearDown goes the other way round.
        g_service = CStandInAlarmDesk::Make();
        RegisterClassObject(CLSID_AlarmDesk, &CreateService, &cookie_);
    }
    void TearDown() override
    {
        Platform::CoRevokeClassObject(cookie_);
        g_service = nullptr;
    }
    // The Advise cookie is dropped, so a case never unsubscribes: the link ends with the control.
    // The recorder returned can outlive the control and still be read.
    ComPtr<CAlertSinkRecorder> Subscribe(Portal::CAlertControl* control)
    {
        auto sink = CAlertSinkRecorder::Make();
        ComPtr<Platform::IConnectionPoint> point;
        EXPECT_EQ(control->FindConnectionPoint(Portal::DIID_DAlertEvents, point.Put()), Platform::S_OK);
        Platform::DWORD cookie = 0;
        EXPECT_EQ(point->Advise(static_cast<Platform::IDispatch*>(sink.Get()), &cookie), Platform::S_OK);
        return sink;
    }
    // The two alerts differ in parent, value type and counter name: a queue's whole number, and a
    // global alert with no parent, a date value and a name whose & and < > must be escaped in the
    // event.
    void RaiseTwo()
    {
        g_service->Notify(true, 46000.5, u"Red", 255, Bstr(u"q1"), ACDObjectsType_Queue, u"Waiting", Variant(std::int32_t(7)),
                          ACDCounterValueType_Duration);
        g_service->Notify(true, 46000.25, u"Blue", 16711680, Bstr(), ACDObjectsType_Global, u"Calls & <more>",
                          Variant::Date(46000.125), ACDCounterValueType_Date);
    }
    Platform::DWORD cookie_ = 0;
};

TEST_F(CCPortalAlertsTest, ASubscriberHearsTheRaisedAlertsAtOnceAndEachClearingAfter)
{
    auto control = Portal::CAlertControl::Make();
    // Raised after the control is made but before its client subscribes, so the first event has to
    // come from what the control already knows, with both alerts in it.
    RaiseTwo();
    auto sink = Subscribe(control.Get());
    ASSERT_TRUE(sink->WaitFor(1));
    EXPECT_EQ(sink->Events()[0], Golden("alerts-two-raised.txt"));

    // A second raise of one alert is ignored but uses an id; an unknown clearing changes
    // nothing; the global alert is matched whatever its parent id.
    g_service->Notify(true, 46000.6, u"Red", 255, Bstr(u"q1"), ACDObjectsType_Queue, u"Waiting", Variant(std::int32_t(8)),
                      ACDCounterValueType_Duration);
    g_service->Notify(false, 46000.7, u"Red", 255, Bstr(u"q2"), ACDObjectsType_Queue, u"Waiting", Variant(std::int32_t(0)),
                      ACDCounterValueType_Duration);
    g_service->Notify(false, 46000.75, u"Blue", 16711680, Bstr(u"anything"), ACDObjectsType_Global, u"Calls & <more>",
                      Variant(std::int32_t(0)), ACDCounterValueType_Date);
    // Of the three notifications above only the last gives an event, so entry 1 must be the blue
    // alert's clearing.
    ASSERT_TRUE(sink->WaitFor(2));
    EXPECT_EQ(sink->Events()[1], Golden("alerts-one-cleared.txt"));

    // A control subscribing later hears the alert still raised; both hear its clearing.
    auto second = Portal::CAlertControl::Make();
    auto other = Subscribe(second.Get());
    ASSERT_TRUE(other->WaitFor(1));
    g_service->Notify(false, 46001.0, u"Red", 255, Bstr(u"q1"), ACDObjectsType_Queue, u"Waiting", Variant(std::int32_t(0)),
                      ACDCounterValueType_Duration);
    ASSERT_TRUE(sink->WaitFor(3));
    // The red alert still has id 1, the one from its first raise; the ignored repeat did not
    // renumber it.
    EXPECT_EQ(sink->Events()[2], "<ED><Node Name=\"1\"><Float Name=\"AD\">46001</Float><Int Name=\"AS\">0</Int>"
                                 "<Int Name=\"ID\">1</Int></Node></ED>");
    ASSERT_TRUE(other->WaitFor(2));
    EXPECT_EQ(other->Events()[1], sink->Events()[2]);
    // Two live controls, yet the service sees one sink: the controls share a single subscription.
    EXPECT_EQ(g_service->Subscribers(), 1u);
    control = nullptr;
    second = nullptr;
    // A control's event task holds it until the task has gone, after the sink heard the event:
    // the last control may end, and let the connection go, on the pool thread.
    EXPECT_TRUE(Testing::Eventually([] { return g_service->Subscribers() == 0u; }));
}

TEST_F(CCPortalAlertsTest, ARaiseAndItsClearingInOneBatchGiveNothing)
{
    auto control = Portal::CAlertControl::Make();
    auto sink = Subscribe(control.Get());
    // The connection sends after every notification, so a raise meets its clearing unsent
    // only inside the control: shown on the control's own offers.
    Portal::AlertRecord alert;
    // Id 9 is raised and cleared before the first Flush, and id 10 is only cleared before the
    // second. One record serves for both, with the id changed between them.
    alert.id = 9;
    alert.typeName = u"Red";
    control->OfferRaised(alert);
    control->OfferCleared(alert);
    control->Flush();
    alert.id = 10;
    control->OfferCleared(alert);
    control->Flush();
    ASSERT_TRUE(sink->WaitFor(1));
    // Entry 0 is id 10's clearing. Had the first Flush sent anything for id 9, that would stand
    // here instead.
    EXPECT_EQ(sink->Events()[0],
              "<ED><Node Name=\"10\"><Float Name=\"AD\">0</Float><Int Name=\"AS\">0</Int><Int Name=\"ID\">10</Int></Node></ED>");
}

TEST_F(CCPortalAlertsTest, RegisteringAndNotifyingAtOnceShareNoLockInOppositeOrder)
{
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        // Even passes raise and odd ones clear, so the same alert changes state without a break:
        // pass 0 raises at 46000, pass 1 clears at 46001.
        for (int i = 0; !done; ++i)
            g_service->Notify(i % 2 == 0, 46000.0 + i, u"Red", 255, Bstr(u"q1"), ACDObjectsType_Queue, u"Waiting",
                              Variant(std::int32_t(i)), ACDCounterValueType_Number);
    });
    // The control and its sink go at the end of each pass, so starting and ending a subscription
    // both run against the notifier. There is nothing to expect here: two locks taken in opposite
    // order would show as a hang.
    for (int i = 0; i < 50; ++i) {
        auto control = Portal::CAlertControl::Make();
        auto sink = Subscribe(control.Get());
    }
    done = true;
    notifier.join();
}

TEST_F(CCPortalAlertsTest, TheConfigurationIsTheServicesAndWithoutAServiceTheControlSaysSo)
{
    auto control = Portal::CAlertControl::Make();
    Bstr text;
    EXPECT_EQ(control->ReadAlerts(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "<Configuration/>");
    Bstr errors;
    EXPECT_EQ(control->WriteAlerts(Bstr(u"<Configuration><Node Name=\"AT\"/></Configuration>"), &errors), Platform::S_OK);
    EXPECT_EQ(control->ReadAlerts(&text), Platform::S_OK);
    EXPECT_EQ(text.Utf8(), "<Configuration><Node Name=\"AT\"/></Configuration>");
    // The service's own error code comes back unchanged, while the two null outputs below are
    // refused with the same code.
    EXPECT_EQ(control->WriteAlerts(Bstr(u"bad"), &errors), Platform::E_INVALIDARG);
    EXPECT_EQ(control->ReadAlerts(nullptr), Platform::E_INVALIDARG);
    EXPECT_EQ(control->WriteAlerts(Bstr(u"x"), nullptr), Platform::E_INVALIDARG);
    // The working control is released before the class object is revoked, so that bare starts with
    // no service to be had.
    control = nullptr;

    Platform::CoRevokeClassObject(cookie_);
    // Zeroed so that TearDown does not revoke the same registration a second time.
    cookie_ = 0;
    auto bare = Portal::CAlertControl::Make();
    EXPECT_EQ(bare->ReadAlerts(&text), Platform::E_FAIL);
    EXPECT_EQ(Testing::ErrorDescription(), "Assertion failed - m_spAlarmDesk");
    EXPECT_EQ(bare->WriteAlerts(Bstr(u"x"), &errors), Platform::E_FAIL);
    // Subscribing must succeed even without a service, and it brings no event.
    auto sink = Subscribe(bare.Get());
    EXPECT_TRUE(sink->Events().empty());
}

} // namespace
} // namespace KELvo::Acd::Tests
