// One block of a block module linked into its test, made as the manager makes it (the
// block aggregated, loaded from a configuration, its working object aggregated and
// activated), run in process on the fake telephony context (FakeTapiContext.h) with the
// module's clock virtual.
//
//     BlockHarness<CAnswer> answer;
//     Session s(CFakeCall::Make(u"Line", Tel::CS_OFFERING));
//     EXPECT_EQ(s.Run(answer.Runner()), 0);
#pragma once
#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/CallControl.h"
#include "Platform/Com/ClassRegistry.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"
#include "Testing/FakeTapiContext.h"
#include "Testing/VirtualClock.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

namespace Testing {

using namespace KELvo;
using namespace KELvo::ServiceBlocks;


struct IHolder : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{6F1C3E0A-52B4-4E2D-9A7B-0C81D5E3F214}");
};

// The outer object the manager's pool would be: it answers what the inner answers.
class CHolder final : public Platform::ComObject<CHolder, IHolder> {
public:
    template <class Create>
    HRESULT Attach(Create&& create)
    {
        return create(ControllingUnknown(), inner_.PutVoid());
    }
    ~CHolder() override { inner_.Reset(); }

protected:
    HRESULT QueryMore(REFIID riid, void** ppv) override
    {
        return inner_ ? inner_->QueryInterface(riid, ppv) : Platform::E_NOINTERFACE;
    }

private:
    ComPtr<Platform::IUnknown> inner_;
};

template <class B>
class BlockHarness {
public:
    explicit BlockHarness(std::map<std::u16string, Variant> config = {})
    {
        block_ = CHolder::Make();
        if (Platform::FAILED(block_->Attach([](IUnknown* outer, void** pv) {
                return BlockCreator<B>(outer, Platform::IID_IUnknown, pv);
            })))
            throw std::runtime_error("the block could not be made");
        ComPtr<IActiveObject> active;
        Check(block_->QueryInterface(IActiveObject::iid, active.PutVoid()));
        std::int32_t flags = -1;
        loaded = active->Load(CConfigReaderStandIn::Make(std::move(config)).Get(), &flags);
        registerFlags = flags;
        if (Platform::FAILED(loaded)) return;
        ComPtr<Platform::IClassFactory> factory;
        Check(block_->QueryInterface(Platform::IID_IClassFactory, factory.PutVoid()));
        working_ = CHolder::Make();
        Check(working_->Attach([&](IUnknown* outer, void** pv) {
            return factory->CreateInstance(outer, Platform::IID_IUnknown, pv);
        }));
        Check(working_->QueryInterface(Platform::IObjectControl::iid, control_.PutVoid()));
        Check(control_->Activate());
        Check(working_->QueryInterface(IServiceBlock::iid, run_.PutVoid()));
    }
    ~BlockHarness()
    {
        run_ = nullptr;
        if (control_) control_->Deactivate();
    }

    IServiceBlock* Runner() { return run_.Get(); }
    // The block's active object, for what the manager calls beside Load (Unload).
    ComPtr<IActiveObject> Active()
    {
        ComPtr<IActiveObject> active;
        Check(block_->QueryInterface(IActiveObject::iid, active.PutVoid()));
        return active;
    }

    HRESULT loaded = Platform::S_OK;
    std::int32_t registerFlags = -1;

private:
    ComPtr<CHolder> block_, working_;
    ComPtr<Platform::IObjectControl> control_;
    ComPtr<IServiceBlock> run_;
};

// What a test runs a block with: the session context holding the fake telephony context,
// the run's parameters and its stop event.
struct Session {
    explicit Session(ComPtr<CFakeCall> call = CFakeCall::Make())
        : call(call), context(CFakeTapiContext::Make(call)), session(CreateContextObject()),
          params(CreateContextObject()), stop(CreateEventObject())
    {
        PutByName(session.Get(), Bstr(u"TAPIContext"), context->AsVariant());
    }
    void Param(const char16_t* name, const Variant& value) { PutByName(params.Get(), Bstr(name), value); }
    Variant Get(const char16_t* name) { return GetByName(params.Get(), Bstr(name)); }
    HRESULT Run(IServiceBlock* block, bool withParams = true)
    {
        return block->Run(CreateContextObject().Get(), session.Get(), withParams ? params.Get() : nullptr, stop.Get());
    }
    // The run on a thread of its own, for blocks that wait.
    std::future<HRESULT> Start(IServiceBlock* block)
    {
        ComPtr<IServiceBlock> held(block);
        return std::async(std::launch::async, [this, held] { return Run(held.Get()); });
    }

    ComPtr<CFakeCall> call;
    ComPtr<CFakeTapiContext> context;
    ComPtr<IDispatchEx> session, params;
    ComPtr<IEventObject> stop;
};

// Loom's context and event objects registered, and the module's clock virtual.
class CallControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(Platform::RegisterModule(KELVO_LOOM_MODULE), Platform::S_OK); }
    void SetUp() override { KELvo::SetModuleClock(&clock); }
    void TearDown() override { KELvo::SetModuleClock(nullptr); }

    // Waits until the run sleeps on the clock (the block is waiting).
    void UntilWaiting() { ASSERT_TRUE(clock.waitForSleepers(1)); }

    VirtualClock clock;
};

} // namespace Testing
