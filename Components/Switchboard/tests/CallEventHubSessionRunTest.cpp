// The run of a session: the block runs with the session's contexts and stop event, the
// telephony context leaves the session context, and the call is disconnected unless the
// service protected it or it is idle; a disabled line or a failing block still disconnects.
#include "CallEventHubStubCalls.h"
#include "Components/Switchboard/CallEventHub/SessionRun.h"
#include "Platform/Com/Expando.h"
#include "Testing/CallEventHubStandIns/CallEventHubStandIns.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace KELvo;
using CallEventHubStubs::CStubAddress;
using CallEventHubStubs::CStubCall;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;
namespace T = Platform::Telephony;

// Detach gives up the stub pointer's reference and Attach adopts it without adding one, so the
// count stays balanced across the change of pointer type.
ComPtr<T::ITAddress> Address(std::u16string name = u"A")
{
    return ComPtr<T::ITAddress>::Attach(static_cast<T::ITAddress*>(CStubAddress::Make(std::move(name)).Detach()));
}

// A block that sets the protection member (or leaves it alone) and tells what it was given.
class CBlock final : public Platform::ComObject<CBlock, IServiceBlock> {
public:
    // An empty protect leaves the session member unwritten, which is a different case from writing
    // false.
    CBlock(std::optional<Variant> protect, HRESULT result) : protect_(std::move(protect)), result_(result) {}
    // The protection is written before the result is returned, so a failing block can still have
    // set it.
    HRESULT Run(Platform::IDispatchEx* service, Platform::IDispatchEx* session, Platform::IDispatchEx* params,
                IEventObject* stop) override
    {
        ++runs;
        // The three contexts must be non-null and the stop event null; one missing context makes
        // this false.
        sawAll = service && session && params && !stop;
        if (protect_)
            Put(session, c_strTAPICallProtectKey, *protect_);
        return result_;
    }
    // The ASSERT macros return only from this helper: after a failure the caller carries on, with
    // the test marked failed.
    static void Put(Platform::IDispatchEx* object, const char16_t* name, Variant value)
    {
        Platform::DISPID id = 0;
        // The ensure flag creates the member when the object lacks it, so a fresh expando can be
        // written to.
        ASSERT_EQ(object->GetDispID(Platform::Bstr(name), Platform::fdexNameEnsure, &id), Platform::S_OK);
        // A property put passes its new value as an argument named DISPID_PROPERTYPUT, hence one
        // argument and one named argument below.
        Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
        Platform::DISPPARAMS args{&value, &named, 1, 1};
        ASSERT_EQ(object->InvokeEx(id, 0, Platform::DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr),
                  Platform::S_OK);
    }
    int runs = 0;
    bool sawAll = false;

private:
    std::optional<Variant> protect_;
    HRESULT result_;
};

HRESULT MakeExpando(Platform::IUnknown*, Platform::REFIID riid, void** ppv)
{
    // QueryInterface takes the caller's reference before the temporary expando releases its own at
    // the end of the statement.
    return Platform::MakeExpando()->QueryInterface(riid, ppv);
}

struct Case {
    const char* name;
    std::optional<Variant> protect;
    T::CALL_STATE state;
    bool disabled;
    HRESULT runResult;
    int runs;
    int disconnects;
};

TEST(CallEventHubSessionRun, TheCallIsDisconnectedUnlessProtectedOrIdle)
{
    // The last two numbers are the expected runs and disconnects. "failed run" returns E_FAIL yet
    // expects 1 and 1, "disabled line" expects 0 and 1, and text that is no boolean expects 1 and
    // 0, like a protected call.
    const Case cases[] = {
        {"not set", std::nullopt, T::CS_CONNECTED, false, Platform::S_OK, 1, 1},
        {"false", Variant(false), T::CS_CONNECTED, false, Platform::S_OK, 1, 1},
        {"true", Variant(true), T::CS_CONNECTED, false, Platform::S_OK, 1, 0},
        {"-1 as a number", Variant(std::int32_t(-1)), T::CS_CONNECTED, false, Platform::S_OK, 1, 0},
        {"1 as a number", Variant(std::int32_t(1)), T::CS_CONNECTED, false, Platform::S_OK, 1, 0},
        {"idle", std::nullopt, T::CS_IDLE, false, Platform::S_OK, 1, 0},
        {"placed, still ringing", std::nullopt, T::CS_INPROGRESS, false, Platform::S_OK, 1, 1},
        {"failed run", std::nullopt, T::CS_OFFERING, false, Platform::E_FAIL, 1, 1},
        {"disabled line", std::nullopt, T::CS_CONNECTED, true, Platform::S_OK, 0, 1},
        {"not a boolean", Variant(u"maybe"), T::CS_CONNECTED, false, Platform::S_OK, 1, 0},
    };
    // The cases leave run.params unset while sawAll demands non-null parameters, so the run needs
    // a class to make them from.
    auto contextClass = Platform::MakeClassFactory(&MakeExpando, Platform::FactoryKind::Normal);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new block and call for each case start the counters at zero.
        auto block = CBlock::Make(c.protect, c.runResult);
        auto call = CStubCall::Make(Address(), 1, c.state);
        SessionRunRecord run;
        run.call = ComPtr<T::ITCallInfo>(call->Info());
        run.serviceContext = Platform::MakeExpando();
        run.sessionContext = Platform::MakeExpando();
        run.serviceBlock = Testing::CObjectPool::Make(ComPtr<Platform::IUnknown>(block.Get()));
        // Seeded so that the lookup at the end of the case proves a removal; without it the member
        // would be absent anyway.
        CBlock::Put(run.sessionContext.Get(), c_strTAPIContextKey, Variant(std::int32_t(5)));
        RunServiceBlock(run, c.disabled, contextClass.Get());
        EXPECT_EQ(block->runs, c.runs);
        if (c.runs)
            EXPECT_TRUE(block->sawAll); // the parameters made empty, no stop event given
        EXPECT_EQ(call->disconnected(), c.disconnects);
        if (c.disconnects)
            EXPECT_EQ(call->disconnectCode(), static_cast<int>(T::DC_NORMAL));
        Platform::DISPID id = 0;
        // This lookup omits the ensure flag, which would create the member and hide its removal.
        // It is checked for the disabled line too, where no block ran.
        EXPECT_NE(run.sessionContext->GetDispID(Platform::Bstr(c_strTAPIContextKey), Platform::fdexNameCaseSensitive, &id),
                  Platform::S_OK);
    }
}

TEST(CallEventHubSessionRun, ABlockThatCannotBeHadRunsNothingAndRaisesNothing)
{
    auto call = CStubCall::Make(Address(), 1, T::CS_CONNECTED);
    SessionRunRecord run;
    run.call = ComPtr<T::ITCallInfo>(call->Info());
    run.sessionContext = Platform::MakeExpando();
    // Parameters are supplied here because no context class is passed to the run.
    run.params = Platform::MakeExpando();
    run.serviceBlock = Testing::CObjectPool::Make(); // Get2 fails
    // The call is connected and unprotected, the state in which "not set" above expects one
    // disconnect, so a count of zero shows that the failure skipped that step.
    RunServiceBlock(run, false, nullptr);
    // The errors are dropped at the first failing step: the call is left as it is.
    EXPECT_EQ(call->disconnected(), 0);
}

} // namespace
