// The keeper of the process's telephony object, on a virtual module clock: made and
// initialised by the first use, shut down 5000 ms after the last release, a use in between
// waiting for that shutdown; a failed creation or initialisation and a slow start reported.
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Switchboard/CallEventHub/TapiKeeper.h"
#include "Components/Switchboard/CallEventHub/TapiProxy.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/EventLog.h"
#include "Testing/TempStateRoot.h"
#include "Testing/VirtualClock.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace KELvo;
namespace T = Platform::Telephony;
namespace Log = Platform::EventLog;
using Platform::ComPtr;
using Platform::HRESULT;

// A telephony object that counts its initialisations and shutdowns.
class CStubTapi final : public Platform::ComObject<CStubTapi, Platform::DispatchImpl<T::ITTAPI>,
                                                   Platform::Via<Platform::IDispatch, T::ITTAPI>> {
public:
    HRESULT Initialize() override
    {
        ++initialised;
        return initResult;
    }
    HRESULT Shutdown() override
    {
        ++shutDown;
        return Platform::S_OK;
    }
    HRESULT EnumerateAddresses(T::IEnumAddress**) override { return Platform::E_NOTIMPL; }
    HRESULT RegisterCallNotifications(T::ITAddress*, Platform::VARIANT_BOOL, Platform::VARIANT_BOOL, std::int32_t,
                                      std::int32_t, std::int32_t*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT UnregisterNotifications(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_EventFilter(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_EventFilter(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT SetCallHubTracking(const Platform::Variant&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }

    std::atomic<int> initialised{0}, shutDown{0};
    HRESULT initResult = Platform::S_OK;
};

class CallEventHubKeeperTest : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        Testing::TempStateRootTest::SetUp();
        SetModuleClock(&clock_);
        Log::AddSink(sink_);
        SetTapiCreator([this](ComPtr<T::ITTAPI>& out) {
            if (createResult_ != Platform::S_OK)
                return createResult_;
            auto made = CStubTapi::Make();
            made->initResult = initResult_;
            if (slowMs_)
                clock_.advance(std::chrono::milliseconds(slowMs_));
            made_.push_back(made);
            out = ComPtr<T::ITTAPI>(static_cast<T::ITTAPI*>(made.Get()));
            return Platform::S_OK;
        });
    }
    void TearDown() override
    {
        SetTapiCreator(nullptr);
        Log::RemoveSink(sink_);
        SetModuleClock(nullptr);
        made_.clear();
        Testing::TempStateRootTest::TearDown();
    }
    // The ids of the handler's entries so far, with their inserts.
    std::vector<std::string> Reported()
    {
        std::vector<std::string> ids;
        for (const auto& e : sink_->Entries()) {
            char id[16];
            std::snprintf(id, sizeof id, "0x%08X", e.id);
            std::string text = id;
            for (const auto& insert : e.inserts)
                text += " " + insert;
            ids.push_back(text);
        }
        return ids;
    }
    // Lets the shutdown delay pass and waits for the shutdown's report.
    bool ShutDownAfterTheDelay(std::size_t reports)
    {
        clock_.advance(std::chrono::milliseconds(5000));
        return Testing::Eventually([&] { return sink_->Entries().size() == reports; });
    }

    Testing::VirtualClock clock_;
    std::shared_ptr<Log::MemorySink> sink_ = std::make_shared<Log::MemorySink>();
    std::vector<ComPtr<CStubTapi>> made_;
    HRESULT createResult_ = Platform::S_OK;
    HRESULT initResult_ = Platform::S_OK;
    int slowMs_ = 0;
};

TEST_F(CallEventHubKeeperTest, TheFirstUseStartsTheObjectAndTheLastOneShutsItDownAfterTheDelay)
{
    AcquireTAPI();
    AcquireTAPI();
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->initialised, 1);
    EXPECT_EQ(CurrentTAPI().Get(), static_cast<T::ITTAPI*>(made_[0].Get()));
    ReleaseTAPI();
    EXPECT_TRUE(CurrentTAPI());
    ReleaseTAPI();
    // Gone for users at once, shut down when the delay has passed.
    EXPECT_FALSE(CurrentTAPI());
    clock_.advance(std::chrono::milliseconds(4999));
    ASSERT_TRUE(ModuleTimerQueue().WaitIdle());
    EXPECT_EQ(made_[0]->shutDown, 0);
    ASSERT_TRUE(ShutDownAfterTheDelay(1));
    EXPECT_EQ(made_[0]->shutDown, 1);
    EXPECT_EQ(Reported(), (std::vector<std::string>{"0x4004020D"}));
    EXPECT_EQ(sink_->Entries()[0].category, 6);

    // A use 1 s after the last release waits for the shutdown, then starts a new object.
    AcquireTAPI();
    ReleaseTAPI();
    clock_.advance(std::chrono::milliseconds(1000));
    std::atomic<bool> started{false};
    std::thread user([&] {
        AcquireTAPI();
        started = true;
    });
    EXPECT_FALSE(started.load());
    ASSERT_TRUE(ShutDownAfterTheDelay(2));
    user.join();
    EXPECT_TRUE(started.load());
    ASSERT_EQ(made_.size(), 3u);
    EXPECT_EQ(made_[1]->shutDown, 1);
    EXPECT_EQ(CurrentTAPI().Get(), static_cast<T::ITTAPI*>(made_[2].Get()));
    ReleaseTAPI();
    ASSERT_TRUE(ShutDownAfterTheDelay(3));
    // The shutdown was reported once per object.
    EXPECT_EQ(Reported(), (std::vector<std::string>{"0x4004020D", "0x4004020D", "0x4004020D"}));
}

TEST_F(CallEventHubKeeperTest, AFailedStartIsReportedAndLeavesNoObjectUntilEveryUserLetGo)
{
    initResult_ = static_cast<HRESULT>(0x8004000B);
    AcquireTAPI();
    EXPECT_FALSE(CurrentTAPI());
    // Later users find none either: the use is counted, the keeper stays idle.
    initResult_ = Platform::S_OK;
    AcquireTAPI();
    EXPECT_FALSE(CurrentTAPI());
    ReleaseTAPI();
    ReleaseTAPI();
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->shutDown, 0);

    // A failed creation; then a start that took 3 s.
    createResult_ = Platform::REGDB_E_CLASSNOTREG;
    AcquireTAPI();
    ReleaseTAPI();
    createResult_ = Platform::S_OK;
    slowMs_ = 3000;
    AcquireTAPI();
    EXPECT_TRUE(CurrentTAPI());
    ReleaseTAPI();
    ASSERT_TRUE(ShutDownAfterTheDelay(4));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"0xC004020B 0x8004000B", "0xC004020C 0x80040154", "0x80040206 3",
                                                    "0x4004020D"}));
    for (const auto& e : sink_->Entries())
        if (e.id != 0x4004020D)
            EXPECT_EQ(e.category, 3) << e.id;
}

// A user's share through the "TAPI Proxy" class.
ComPtr<ITAPIProxy> MakeProxy(HRESULT& hr)
{
    ComPtr<ITAPIProxy> proxy;
    hr = CreateTapiProxy(nullptr, IID_ITAPIProxy, proxy.PutVoid());
    return proxy;
}

TEST_F(CallEventHubKeeperTest, ProxiesShareTheObjectAndOneMadeDuringTheDelayWaitsForTheShutdown)
{
    HRESULT hr;
    auto first = MakeProxy(hr);
    ASSERT_EQ(hr, Platform::S_OK);
    auto second = MakeProxy(hr);
    ASSERT_EQ(hr, Platform::S_OK);
    ComPtr<T::ITTAPI> a, b;
    ASSERT_EQ(first->get_TAPI(a.Put()), Platform::S_OK);
    ASSERT_EQ(second->get_TAPI(b.Put()), Platform::S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(made_.size(), 1u);
    EXPECT_EQ(first->get_TAPI(nullptr), Platform::E_INVALIDARG);
    ComPtr<Platform::IUnknown> aggregated;
    auto outer = CStubTapi::Make();
    EXPECT_EQ(CreateTapiProxy(static_cast<T::ITTAPI*>(outer.Get()), Platform::IID_IUnknown, aggregated.PutVoid()),
              Platform::CLASS_E_NOAGGREGATION);
    a = nullptr;
    b = nullptr;
    first = nullptr;
    second = nullptr;

    // Made 1 s after the last proxy went: it waits for the old object's shutdown.
    clock_.advance(std::chrono::milliseconds(1000));
    std::atomic<bool> made{false};
    ComPtr<ITAPIProxy> third;
    std::thread user([&] {
        HRESULT result;
        third = MakeProxy(result);
        made = result == Platform::S_OK;
    });
    ASSERT_TRUE(ShutDownAfterTheDelay(1));
    user.join();
    EXPECT_TRUE(made.load());
    ASSERT_EQ(made_.size(), 2u);
    EXPECT_EQ(made_[0]->shutDown, 1);
    ComPtr<T::ITTAPI> c;
    ASSERT_EQ(third->get_TAPI(c.Put()), Platform::S_OK);
    EXPECT_EQ(c.Get(), static_cast<T::ITTAPI*>(made_[1].Get()));
    c = nullptr;
    third = nullptr;
    ASSERT_TRUE(ShutDownAfterTheDelay(2));
    EXPECT_EQ(Reported(), (std::vector<std::string>{"0x4004020D", "0x4004020D"}));
}

TEST_F(CallEventHubKeeperTest, ProxiesAreRefusedWhileTheObjectCannotBeInitialised)
{
    initResult_ = Platform::E_FAIL;
    HRESULT hr;
    EXPECT_FALSE(MakeProxy(hr));
    EXPECT_EQ(hr, Platform::E_FAIL);
    EXPECT_FALSE(MakeProxy(hr));
    EXPECT_EQ(hr, Platform::E_FAIL);
    // Each refused proxy gave its use back, so each tried anew.
    EXPECT_EQ(made_.size(), 2u);
    EXPECT_EQ(Reported(), (std::vector<std::string>{"0xC004020B 0x80004005", "0xC004020B 0x80004005"}));
    initResult_ = Platform::S_OK;
    auto proxy = MakeProxy(hr);
    EXPECT_EQ(hr, Platform::S_OK);
    proxy = nullptr;
    ASSERT_TRUE(ShutDownAfterTheDelay(3));
}

} // namespace
