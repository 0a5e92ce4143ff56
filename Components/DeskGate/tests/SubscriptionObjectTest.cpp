// The property-change subscription object in process, over a notification manager that
// writes down what it was asked: one database subscription for all its clients, made by the
// first Advise and kept while nobody listens; changes of its group (exact spelling) raised
// to the sinks in slot order; and its end, which cuts the database's sink off before the
// subscription goes.
#include "Components/DeskGate/tests/GatewayFixture.h"
#include "Components/DeskGate/WrapperProfileStore.h"

namespace KELvo::DeskGate::Tests {
namespace {

using Platform::DWORD;
using Platform::IUnknown;

struct Log {
    std::mutex lock;
    std::vector<std::string> lines;
    void Add(std::string line)
    {
        std::lock_guard guard(lock);
        lines.push_back(std::move(line));
    }
};

// The database's cookie: at its end it writes down whether the gateway still held the
// sink it was given, and what a change told to that sink now answers.
class CFakeCookie final : public Platform::ComObject<CFakeCookie, IUnknown> {
public:
    CFakeCookie(Log* log, ComPtr<IPropertyNotification> sink) : log_(log), sink_(std::move(sink)) {}
    ~CFakeCookie() override
    {
        const HRESULT late = sink_->OnPropertyChange(Bstr(u"G"), Bstr(u"F"), Bstr(u"late"), Variant(1));
        IPropertyNotification* sink = sink_.Detach();
        const Platform::ULONG left = sink->Release();
        log_->Add("cookie released, late change " + std::to_string(late) + ", sink held " + (left > 0 ? "yes" : "no"));
    }

private:
    Log* log_;
    ComPtr<IPropertyNotification> sink_;
};

class CFakeNotifications final
    : public Platform::ComObject<CFakeNotifications, Platform::DispatchImpl<IPropertyNotificationManager>,
                                 Platform::Via<Platform::IDispatch, IPropertyNotificationManager>> {
public:
    explicit CFakeNotifications(Log* log) : log_(log) {}
    ~CFakeNotifications() override { log_->Add("manager released"); }
    HRESULT refuse = Platform::S_OK;
    std::vector<IUnknown*> sinks; // as given, not held

    HRESULT AdviseAll(IUnknown*, Platform::VARIANT_BOOL, IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT AdviseOne(IUnknown* sink, const Bstr& group, Platform::VARIANT_BOOL needValue, IUnknown** cookie) override
    {
        log_->Add("AdviseOne " + group.Utf8() + (needValue ? " with values" : ""));
        sinks.push_back(sink);
        if (Platform::FAILED(refuse)) return refuse;
        ComPtr<IPropertyNotification> notification;
        sink->QueryInterface(IID_IPropertyNotification, notification.PutVoid());
        last = notification;
        *cookie = static_cast<IUnknown*>(CFakeCookie::Make(log_, notification).Detach());
        return Platform::S_OK;
    }
    HRESULT AdviseProperty(IUnknown*, const Bstr&, const Bstr&, const Bstr&, std::int32_t, IUnknown**) override
    {
        return Platform::E_NOTIMPL;
    }
    // The sink of the last subscription, as the database would call it.
    ComPtr<IPropertyNotification> last;

private:
    Log* log_;
};

// A desktop's connection: each event as "<name> <tag>: <data elements>".
class CRecordingEvents final : public Platform::ComObject<CRecordingEvents, IKelvoRemoteObjectEventNotification> {
public:
    CRecordingEvents(Log* log, std::string tag) : log_(log), tag_(std::move(tag)) {}
    HRESULT InvokeEvent(IKelvoRemoteObject*, const Bstr& name, const Variant* data) override
    {
        std::string line = name.Utf8() + " " + tag_ + ":";
        if (data && data->Type() == (Platform::VT_ARRAY | Platform::VT_VARIANT)) {
            for (Platform::LONG i = 0; i < static_cast<Platform::LONG>(data->Array()->Count()); ++i) {
                Variant v, text;
                data->Array()->Get({i}, &v);
                line += " " + std::to_string(v.Type());
                if (Platform::SUCCEEDED(Platform::ChangeType(text, v, Platform::VT_BSTR))) line += "=" + text.Str().Utf8();
            }
        }
        log_->Add(line);
        return tag_ == "failing" ? Platform::E_FAIL : Platform::S_OK;
    }

private:
    Log* log_;
    std::string tag_;
};

class SubscriptionObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifications_ = CFakeNotifications::Make(&log_);
        sub_ = CWrapperProfileStoreSink::Make(notifications_, Bstr(u"G"), CDesktopCaller::Current());
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(sub_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IKelvoRemoteObjectEventNotification::iid, point_.Put()), S_OK);
    }
    DWORD Advise(const char* tag, HRESULT expected = S_OK)
    {
        DWORD cookie = 0;
        EXPECT_EQ(point_->Advise(static_cast<IKelvoRemoteObjectEventNotification*>(CRecordingEvents::Make(&log_, tag).Get()),
                                 &cookie),
                  expected)
            << tag;
        return cookie;
    }
    void Change(const char16_t* group, const char16_t* name, const Variant& value)
    {
        ASSERT_TRUE(notifications_->last);
        EXPECT_EQ(notifications_->last->OnPropertyChange(Bstr(group), Bstr(u"F"), Bstr(name), value), S_OK);
    }
    std::vector<std::string> TakeLog()
    {
        std::lock_guard guard(log_.lock);
        return std::exchange(log_.lines, {});
    }

    Log log_;
    ComPtr<CFakeNotifications> notifications_;
    ComPtr<CWrapperProfileStoreSink> sub_;
    ComPtr<Platform::IConnectionPoint> point_;
};

TEST_F(SubscriptionObjectTest, ClientsShareOneDatabaseSubscriptionAndHearChangesInSlotOrder)
{
    EXPECT_TRUE(TakeLog().empty()) << "nobody connected, nothing subscribed";
    EXPECT_EQ(Advise("one"), 1u);
    EXPECT_EQ(Advise("failing"), 2u);
    EXPECT_EQ(Advise("three"), 3u);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"AdviseOne G with values"}));
    // The freed first slot goes to the next client, which is then served first.
    EXPECT_EQ(point_->Unadvise(1), S_OK);
    EXPECT_EQ(Advise("four"), 1u);
    Change(u"G", u"n", Variant(u"v"));
    // A group spelt otherwise is another group.
    Change(u"g", u"n", Variant(u"v"));
    Change(u"G", u"empty", Variant());
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "OnPropertyChange four: 8=G 8=F 8=n 8=v",
                             "OnPropertyChange failing: 8=G 8=F 8=n 8=v",
                             "OnPropertyChange three: 8=G 8=F 8=n 8=v",
                             "OnPropertyChange four: 8=G 8=F 8=empty 0=",
                             "OnPropertyChange failing: 8=G 8=F 8=empty 0=",
                             "OnPropertyChange three: 8=G 8=F 8=empty 0=",
                         }));

    // Everyone gone: the subscription stays, changes reach nobody, and a client that
    // comes back is served without a new one.
    for (DWORD c : {1u, 2u, 3u}) EXPECT_EQ(point_->Unadvise(c), S_OK);
    EXPECT_EQ(point_->Unadvise(3), Platform::CONNECT_E_NOCONNECTION);
    Change(u"G", u"unheard", Variant(1));
    EXPECT_TRUE(sub_->Subscribed());
    EXPECT_EQ(Advise("back"), 1u);
    Change(u"G", u"heard", Variant(2));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"OnPropertyChange back: 8=G 8=F 8=heard 3=2"}));

    // The object's methods are none, and its point answers for its one interface only.
    Variant out;
    EXPECT_EQ(sub_->InvokeMethod(Bstr(u"OnPropertyChange"), nullptr, &out), Platform::E_NOTIMPL);
    ComPtr<Platform::IConnectionPointContainer> container;
    sub_->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid());
    ComPtr<Platform::IConnectionPoint> other;
    EXPECT_EQ(container->FindConnectionPoint(IID_IPropertyNotification, other.Put()), Platform::CONNECT_E_NOCONNECTION);
    DWORD cookie = 0;
    EXPECT_EQ(point_->Advise(static_cast<IUnknown*>(CFakeCookie::Make(&log_, notifications_->last).Get()), &cookie),
              Platform::CONNECT_E_CANNOTCONNECT);
    TakeLog();
}

TEST_F(SubscriptionObjectTest, ARefusedSubscriptionConnectsNobodyAndTheNextAdviseTriesAgain)
{
    notifications_->refuse = KELVO_HR(0xC0040401);
    Advise("refused", KELVO_HR(0xC0040401));
    notifications_->refuse = S_OK;
    EXPECT_EQ(Advise("accepted"), 1u) << "the refused client's slot was given back";
    ASSERT_EQ(notifications_->sinks.size(), 2u);
    EXPECT_EQ(notifications_->sinks[0], notifications_->sinks[1]) << "one notification sink for the object's life";
    Change(u"G", u"n", Variant(1));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"AdviseOne G with values", "AdviseOne G with values",
                                                   "OnPropertyChange accepted: 8=G 8=F 8=n 3=1"}));
}

TEST_F(SubscriptionObjectTest, TheEndCutsTheDatabasesSinkOffAndEndsTheSubscriptionBeforeTheSinkGoes)
{
    Advise("one");
    TakeLog();
    point_ = nullptr;
    notifications_ = nullptr; // the subscription object holds the manager now
    sub_ = nullptr;
    const std::string late = std::to_string(Platform::E_FAIL);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"manager released",
                                                   "cookie released, late change " + late + ", sink held yes"}));
}

TEST_F(SubscriptionObjectTest, TwoFirstAdvisesAtOnceMakeOneSubscription)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { Advise("racing"); });
    for (auto& t : threads) t.join();
    const auto lines = TakeLog();
    EXPECT_EQ(lines, (std::vector<std::string>{"AdviseOne G with values"}));
    EXPECT_EQ(notifications_->sinks.size(), 1u);
}

} // namespace
} // namespace KELvo::DeskGate::Tests
