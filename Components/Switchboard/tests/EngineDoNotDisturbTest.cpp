// Do-not-disturb and message waiting: a line mirrors two properties of its user, so every
// line of the user follows a write made on any of them, a write of the value the property
// has changes nothing, a line follows the user logged on at it, and the lines without the
// operations refuse. Each case runs with the property manager reporting on its own thread,
// on the writer's thread, and on its own thread while the write waits for the reports.
#include "Components/Switchboard/Engine/ExternalLine.h"
#include "Components/Switchboard/Engine/StubLine.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/ErrorText.h"
#include "Testing/SwitchboardScenario/SwitchboardScenario.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;
using Testing::CServiceStandIn;
using Delivery = Testing::FakePropertyStore::Delivery;

constexpr auto kPatience = std::chrono::seconds(10);

// What a client sees of one of the two properties.
struct Property {
    const char* name;
    const char16_t* stored;
    HRESULT (ISwitchboardPrivateLine::*put)(Platform::VARIANT_BOOL);
    HRESULT (ISwitchboardPrivateLine::*get)(Platform::VARIANT_BOOL*);
    // The events a subscriber of both sources gets for a change to the value.
    std::vector<std::string> (*events)(bool value);
};

const Property kDoNotDisturb{"DndMode", u"DndMode", &ISwitchboardPrivateLine::put_DoNotDisturb,
                             &ISwitchboardPrivateLine::get_DoNotDisturb, [](bool v) {
                                 const std::string n = v ? "1" : "0";
                                 return std::vector<std::string>{"OnDoNotDisturbChanged " + n,
                                                                 "public OnDoNotDisturbChanged " + n};
                             }};
const Property kMessageWaiting{"MessageWaiting", u"MessageWaiting", &ISwitchboardPrivateLine::put_MessageWaiting,
                               &ISwitchboardPrivateLine::get_MessageWaiting, [](bool v) {
                                   return std::vector<std::string>{std::string("OnMessageWaitingChanged ") +
                                                                   (v ? "1" : "0")};
                               }};

// The property events among a subscriber's events, sorted (the public and the private
// source deliver on queues of their own).
std::vector<std::string> PropertyEvents(const std::vector<std::string>& events)
{
    std::vector<std::string> found;
    for (const auto& e : events)
        if (e.find("DoNotDisturbChanged") != std::string::npos || e.find("MessageWaitingChanged") != std::string::npos)
            found.push_back(e);
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Counts the property manager's reports of a group, as another module subscribed to it would.
class CReportCounter final : public Platform::ComObject<CReportCounter, IPropertyNotification> {
public:
    HRESULT OnPropertyChange(const Bstr&, const Bstr&, const Bstr& name, const Variant&) override
    {
        std::lock_guard lock(lock_);
        ++reports_[name.Utf8()];
        return Platform::S_OK;
    }
    int Reports(const std::string& name)
    {
        std::lock_guard lock(lock_);
        return reports_[name];
    }

private:
    std::mutex lock_;
    std::map<std::string, int> reports_;
};

bool Value(ISwitchboardPrivateLine* line, const Property& p)
{
    Platform::VARIANT_BOOL v = Platform::VARIANT_FALSE;
    EXPECT_EQ((line->*p.get)(&v), Platform::S_OK);
    return v != Platform::VARIANT_FALSE;
}

// Lines A and B belong to user "u1", line C to nobody; "u2" owns no line. Every line has a
// subscriber on both sources.
class EngineDoNotDisturbTest : public Testing::TempStateRootTest,
                         public ::testing::WithParamInterface<std::tuple<const Property*, Delivery>> {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        scenario_ = std::make_unique<Testing::SwitchboardScenario>();
        scenario_->Properties().SetDelivery(std::get<1>(GetParam()));
        auto& locator = scenario_->Locator();
        locator.AddUser(u"u1", u"User One", u"401");
        locator.AddUser(u"u2", u"User Two", u"402");
        for (const char16_t* name : {u"A", u"B", u"C"}) {
            LmLineInfo info;
            info.strLineId = Bstr(name);
            if (name != std::u16string_view(u"C")) info.strCurrentOwner = Bstr(u"u1");
            locator.AddLine(info);
        }
        a_ = scenario_->AddLine(u"A", u"301");
        b_ = scenario_->AddLine(u"B", u"302");
        c_ = scenario_->AddLine(u"C", u"303");
        scenario_->Load();
        for (std::size_t i = 0; i < 3; ++i) {
            services_[i]->Subscribe(Line(i));
            services_[i]->Wait(2);
        }
        ComPtr<IPropertyManager> manager;
        ASSERT_EQ(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_ALL,
                                             IID_IPropertyManager, manager.PutVoid()),
                  Platform::S_OK);
        ComPtr<IPropertyNotificationManager> notifications = manager.As<IPropertyNotificationManager>();
        ASSERT_TRUE(notifications);
        ASSERT_EQ(notifications->AdviseOne(static_cast<IPropertyNotification*>(counter_.Get()), Bstr(u"u1"),
                                           Platform::VARIANT_TRUE, counterCookie_.Put()),
                  Platform::S_OK);
    }
    void TearDown() override
    {
        EXPECT_EQ(scenario_->Properties().StalledWrites(), 0) << "a write waited for a report that could not come";
        counterCookie_ = nullptr;
        for (auto& s : services_) s->Unsubscribe();
        a_ = b_ = c_ = nullptr;
        scenario_.reset();
        Testing::TempStateRootTest::TearDown();
    }

    const Property& P() const { return *std::get<0>(GetParam()); }
    ISwitchboardPrivateLine* Line(std::size_t i) const
    {
        const ComPtr<CVirtualLine>* lines[] = {&a_, &b_, &c_};
        return lines[i]->Get();
    }
    HRESULT Put(std::size_t line, bool value)
    {
        return (Line(line)->*P().put)(value ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE);
    }
    // Waits until the line's subscriber has n property events and gives them.
    std::vector<std::string> Heard(std::size_t line, std::size_t n)
    {
        return PropertyEvents(services_[line]->WaitUntil([&](const auto& e) { return PropertyEvents(e).size() >= n; }));
    }
    Variant Stored(const char16_t* user) { return scenario_->Properties().Value(user, u"", P().stored); }
    void Write(const char16_t* user, const Variant& value) { scenario_->Properties().Write(user, u"", P().stored, value); }

    std::unique_ptr<Testing::SwitchboardScenario> scenario_;
    ComPtr<CVirtualLine> a_, b_, c_;
    ComPtr<CServiceStandIn> services_[3] = {CServiceStandIn::Make(), CServiceStandIn::Make(), CServiceStandIn::Make()};
    ComPtr<CReportCounter> counter_ = CReportCounter::Make();
    ComPtr<IUnknown> counterCookie_;
};

TEST_P(EngineDoNotDisturbTest, BothLinesOfTheUserFollowAWriteAndAWriteOfTheSameValueChangesNothing)
{
    const auto on = P().events(true), off = P().events(false);

    ASSERT_EQ(Put(0, true), Platform::S_OK) << Testing::ErrorDescription();
    EXPECT_EQ(Heard(0, on.size()), Sorted(on));
    EXPECT_EQ(Heard(1, on.size()), Sorted(on));
    EXPECT_TRUE(Value(Line(0), P()));
    EXPECT_TRUE(Value(Line(1), P()));
    EXPECT_FALSE(Value(Line(2), P())) << "line C has a group of its own";
    EXPECT_EQ(Stored(u"u1"), Variant(true));
    // The store's subscribers hear of the write on a delivery of their own.
    ASSERT_TRUE(scenario_->Properties().WaitForDeliveries(kPatience));
    EXPECT_EQ(counter_->Reports(P().name), 1);

    // The same value again, from the other line: not written, nothing raised.
    ASSERT_EQ(Put(1, true), Platform::S_OK);
    ASSERT_TRUE(scenario_->Properties().WaitForDeliveries(kPatience));
    EXPECT_EQ(counter_->Reports(P().name), 1);

    // Back to false from B: both lines hear only this change after the first one.
    ASSERT_EQ(Put(1, false), Platform::S_OK);
    std::vector<std::string> both = on;
    both.insert(both.end(), off.begin(), off.end());
    EXPECT_EQ(Heard(0, both.size()), Sorted(both));
    EXPECT_EQ(Heard(1, both.size()), Sorted(both));
    EXPECT_FALSE(Value(Line(0), P()));
    ASSERT_TRUE(scenario_->Properties().WaitForDeliveries(kPatience));
    EXPECT_EQ(counter_->Reports(P().name), 2);
    EXPECT_TRUE(PropertyEvents(services_[2]->Events()).empty());
}

TEST_P(EngineDoNotDisturbTest, ALineFollowsTheUserLoggedOnAtItAndItsOwnerAfterTheLogoff)
{
    Write(u"u2", Variant(true));
    ASSERT_TRUE(scenario_->Properties().WaitForDeliveries(kPatience));
    const auto on = P().events(true), off = P().events(false);

    // The binding itself raises the change: u2's value is true where u1's is not.
    scenario_->Locator().Fire(LME_USER_LOGON, u"u2", u"C", u"T1");
    EXPECT_EQ(Heard(2, on.size()), Sorted(on));
    EXPECT_TRUE(Value(Line(2), P()));

    // From now on only u2's changes reach C: u1's write reaches A but not C.
    Write(u"u1", Variant(true));
    Heard(0, on.size());
    Write(u"u2", Variant(false));
    std::vector<std::string> both = on;
    both.insert(both.end(), off.begin(), off.end());
    EXPECT_EQ(Heard(2, both.size()), Sorted(both));

    // Logged off: C has no owner and takes its group of its own again (never written, so
    // false as it is now); u2's changes no longer reach it, its own group's do. The field
    // is applied inside the report, so it is read once the reports are in.
    scenario_->Locator().Fire(LME_USER_LOGOUT, u"u2", u"C", u"T1");
    Write(u"u2", Variant(true));
    ASSERT_TRUE(scenario_->Properties().WaitForDeliveries(kPatience));
    EXPECT_FALSE(Value(Line(2), P()));
    Write(u"C", Variant(true));
    std::vector<std::string> story = both;
    story.insert(story.end(), on.begin(), on.end());
    EXPECT_EQ(Heard(2, story.size()), Sorted(story));
    EXPECT_TRUE(Value(Line(2), P()));
}

TEST_P(EngineDoNotDisturbTest, AReportIsAppliedOnlyForTheLineUserAndARootValueThatConverts)
{
    struct Case {
        const char* name;
        Bstr group, folder, name_;
        Variant value;
        HRESULT result;
        bool after;
    };
    const Bstr stored(P().stored);
    const Case cases[] = {
        {"a number converts", Bstr(u"u1"), Bstr(u""), stored, Variant(std::int32_t{5}), Platform::S_OK, true},
        {"a text that is no boolean", Bstr(u"u1"), Bstr(u""), stored, Variant(Bstr(u"maybe")),
         Platform::DISP_E_TYPEMISMATCH, true},
        {"another user's group", Bstr(u"u2"), Bstr(u""), stored, Variant(false), Platform::S_OK, true},
        {"the group name in other case", Bstr(u"U1"), Bstr(u""), stored, Variant(false), Platform::S_OK, true},
        {"a folder below the root", Bstr(u"u1"), Bstr(u"Sub"), stored, Variant(false), Platform::S_OK, true},
        {"a null folder", Bstr(u"u1"), Bstr(), stored, Variant(false), Platform::S_OK, true},
        {"another property", Bstr(u"u1"), Bstr(u""), Bstr(u"NoAnswerTimeout"), Variant(false), Platform::S_OK, true},
        {"empty is false", Bstr(u"u1"), Bstr(u""), stored, Variant(), Platform::S_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a_->UserPropertyChanged(c.group, c.folder, c.name_, c.value), c.result);
        EXPECT_EQ(Value(Line(0), P()), c.after);
    }
    // Through the property manager, an unconvertible value leaves both lines as they are.
    Write(u"u1", Variant(Bstr(u"maybe")));
    ASSERT_TRUE(scenario_->Properties().WaitForDeliveries(kPatience));
    EXPECT_FALSE(Value(Line(0), P()));
    EXPECT_FALSE(Value(Line(1), P()));
}

TEST_P(EngineDoNotDisturbTest, AWriteFailsWithThePropertyManagerAndOnAStoppedLine)
{
    scenario_->Properties().FailGroupOpenings(Platform::E_ACCESSDENIED);
    EXPECT_EQ(Put(0, true), Platform::E_ACCESSDENIED);
    scenario_->Properties().FailGroupOpenings(Platform::S_OK);
    EXPECT_FALSE(Value(Line(0), P()));
    EXPECT_EQ(Stored(u"u1"), Variant());

    scenario_->Unload();
    EXPECT_EQ(Put(0, true), Platform::E_UNEXPECTED);
    EXPECT_EQ(Stored(u"u1"), Variant());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<const Property*, Delivery>>& info)
{
    static const char* const kDelivery[] = {"StoreThread", "WriterThread", "StoreThreadWriterWaits"};
    return std::string(std::get<0>(info.param)->name) + kDelivery[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Properties, EngineDoNotDisturbTest,
                         ::testing::Combine(::testing::Values(&kDoNotDisturb, &kMessageWaiting),
                                            ::testing::Values(Delivery::StoreThread, Delivery::WriterThread,
                                                              Delivery::StoreThreadWriterWaits)),
                         CaseName);

// Lines without the operations (external and stub lines) refuse before anything else,
// attached or not.
TEST(EngineDoNotDisturbRefusalTest, LinesWithoutTheOperationsRefuseBothWrites)
{
    struct Case {
        const char* name;
        HRESULT (*create)(IUnknown*, Platform::REFIID, void**);
    };
    for (const Case& c : {Case{"external", CreateExternalLine}, Case{"stub", CreateStubLine}}) {
        ComPtr<ISwitchboardPrivateLine> line;
        ASSERT_EQ(c.create(nullptr, IID_ISwitchboardPrivateLine, line.PutVoid()), Platform::S_OK);
        for (const Property* p : {&kDoNotDisturb, &kMessageWaiting}) {
            SCOPED_TRACE(std::string(c.name) + " " + p->name);
            EXPECT_EQ(((line.Get())->*(p->put))(Platform::VARIANT_TRUE), SWITCHBOARD_E_OPERATION_UNAVAILABLE);
            EXPECT_EQ(Testing::ErrorDescription().rfind("The operation is unavailable for this Switchboard line.", 0), 0u);
            EXPECT_FALSE(Value(line.Get(), *p));
        }
    }
}

} // namespace
