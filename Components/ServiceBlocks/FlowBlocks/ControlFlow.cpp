/*
 * Runs the blocks that steer a state graph. Each block object holds the settings read by
 * LoadConfig, and its run object reaches them through TheBlock() in Execute, whose result selects
 * the branch to take. Count keeps its counter in the session bag and not in the block, so sessions
 * sharing a block count separately. TryCatch runs other blocks through their pools and passes on
 * the last result of Try or Catch.
 */
#include "Components/ServiceBlocks/FlowBlocks/ControlFlow.h"

#include "Platform/Com/Enum.h"
#include "Platform/Com/VarCmp.h"

#include <limits>

namespace KELvo::ServiceBlocks {

namespace {

constexpr HRESULT RPC_S_CALLPENDING = static_cast<HRESULT>(0x80010115);
constexpr Platform::LCID kUserDefaultLocale = 1024;

// A parameter of the run; a run without parameters reads every name as empty.
Variant Parameter(IDispatchEx* params, const char16_t* name)
{
    return params ? GetByName(params, Bstr(name)) : Variant();
}

// The result of Run is handed back unchecked, so a negative one reaches the caller as a plain
// value. CTryCatchRun::Execute relies on this to pass control to Catch.
std::int32_t RunBlock(IWorkingObjectPool* pool, IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                      IEventObject* stop)
{
    ComPtr<IServiceBlock> block = TakeServiceBlock(pool);
    return block->Run(service, session, params, stop);
}

} // namespace

// --- Wait ----------------------------------------------------------------------------------

std::int32_t WaitMilliseconds(std::int32_t timeoutSeconds)
{
    if (timeoutSeconds < 0) return -1;
    // The product is formed in 64 bits so that the range test sees the true value: 2147483 seconds
    // give 2147483000 and fit, while 2147484 seconds give 2147484000 and become -1.
    const std::int64_t ms = std::int64_t{timeoutSeconds} * 1000;
    // A time that 32-bit milliseconds cannot hold is waited without limit rather than cut.
    return ms > std::numeric_limits<std::int32_t>::max() ? -1 : static_cast<std::int32_t>(ms);
}

std::int32_t CWaitBlock::LoadConfig(IConfigObjectReader* reader)
{
    ReadLong(reader, u"Timeout", kRequired, timeout_);
    return 1;
}

std::int32_t CWaitRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx*, IEventObject* stop)
{
    if (!stop) ThrowComError(Platform::E_POINTER);
    const HRESULT hr = stop->Wait(WaitMilliseconds(TheBlock().TimeoutSeconds()));
    // RPC_S_CALLPENDING is a failure code, but COM waits report it when the time runs out. Here
    // that is a normal end, so a fired event and an elapsed time both take branch 0.
    if (Platform::SUCCEEDED(hr) || hr == RPC_S_CALLPENDING) return 0;
    Check(hr);
    return 0;
}

// --- Switch --------------------------------------------------------------------------------

std::int32_t CSwitchBlock::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"Values", kRequired, values_);
    return 1;
}

std::int32_t CSwitchRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    const Variant value = Parameter(params, u"Value");
    IValue* values = TheBlock().Values();
    if (!values) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IValueCollection> list;
    Check(values->GetInterface(IValueCollection::iid, list.PutVoid()));
    if (!list) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<Platform::IEnumVARIANT> items;
    Check(list->EnumerateValues(items.Put()));
    if (!items) ThrowComError(Platform::E_UNEXPECTED);
    std::int32_t index = 0;
    for (;; ++index) {
        Variant item;
        Platform::ULONG fetched = 0;
        const HRESULT hr = items->Next(1, &item, &fetched);
        Check(hr);
        // The index now equals the number of items, so the transition after those of the listed
        // values acts as the default: with values 10 and 20, a Value of 20 gives 1 and 30 gives 2.
        if (hr != Platform::S_OK || fetched == 0) return index; // no item matched
        Variant compared;
        // The parameter is converted to the item's type, not the reverse, so the string "20"
        // matches an integer 20. An item whose type the parameter cannot take is passed over
        // without failing the run, and still counts in the index.
        if (item.Type() == value.Type()) compared = value;
        else if (Platform::ChangeType(compared, value, item.Type()) != Platform::S_OK) continue;
        // VarCmp reports a comparison with Null as VARCMP_NULL, not as equal, so two Nulls have to
        // be matched before it is called.
        if (item.IsNull() && compared.IsNull()) return index;
        if (Platform::VarCmp(item, compared, kUserDefaultLocale, 0) == Platform::VARCMP_EQ) return index;
    }
}

// --- Count ---------------------------------------------------------------------------------

std::int32_t CCountBlock::LoadConfig(IConfigObjectReader* reader)
{
    ReadString(reader, u"VariableName", kRequired, name_);
    if (!(name_.Length() > 0)) ThrowAssertionFailed(Platform::E_FAIL, "m_bstrName.Length() > 0");
    return 1;
}

std::int32_t CCountRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    // An empty parameter keeps the default given here. With none set, the counter starts at 0, one
    // round is granted, and the next run finds 1 above 0 and ends the loop.
    std::int32_t bounds[] = {0, 0, 1}; // From, To, Delta
    const char16_t* names[] = {u"From", u"To", u"Delta"};
    for (int i = 0; i < 3; ++i) {
        const Variant read = Parameter(params, names[i]);
        if (read.IsEmpty()) continue;
        Variant number;
        Check(Platform::ChangeType(number, read, Platform::VT_I4));
        bounds[i] = number.I4();
    }
    const auto [from, to, delta] = bounds;
    const Bstr& name = TheBlock().VariableName();
    Variant v = GetByName(session, name);
    // From matters only while the session holds no value under this name. Later runs continue from
    // the stored counter, which also stays there after the loop has ended.
    if (v.IsEmpty()) {
        v = Variant(from);
        PutByName(session, name, v);
    }
    if (!(v.Type() == Platform::VT_I4)) ThrowAssertionFailed(Platform::E_FAIL, "v.vt == VT_I4");
    const std::int32_t counter = v.I4();
    // The limit is tested before the step and To is included: From 1, To 3 and Delta 1 return 1
    // for the counters 1, 2 and 3, then 0 with 4 left in the session. A negative Delta counts down
    // to To in the same way.
    if ((delta > 0 && counter > to) || (delta < 0 && counter < to)) return 0;
    // Wraps as the 32-bit counter of the stored graphs does.
    PutByName(session, name,
              Variant(static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + static_cast<std::uint32_t>(delta))));
    return 1;
}

// --- TryCatch ------------------------------------------------------------------------------

std::int32_t CTryCatchBlock::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"Try", kRequired, try_);
    ReadObject(reader, u"Catch", kRequired, catch_);
    ReadObject(reader, u"Finally", kRequired, finally_);
    // Catch and Finally may be empty, and Execute tests for that; Try is run without a test, so it
    // must be present once loading succeeds.
    if (!try_) ThrowAssertionFailed(Platform::E_FAIL, "m_pTry");
    return 1;
}

std::int32_t CTryCatchRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                   IEventObject* stop)
{
    const CTryCatchBlock& block = TheBlock();
    std::int32_t pending = 0;
    for (;;) {
        pending = RunBlock(block.Try(), service, session, params, stop);
        if (pending >= 0 || !block.Catch()) break;
        pending = RunBlock(block.Catch(), service, session, params, stop);
        // Any result of Catch other than 1 replaces the failure of Try as the block's own, so a
        // Catch returning 0 turns a failed Try into branch 0.
        if (pending != 1) break;
        // Catch asks for another round; none once the session is being stopped, or a Try
        // that keeps failing would hold the session's thread for ever.
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        if (stop) Check(stop->get_IsFired(&fired));
        if (fired) break;
    }
    // Finally runs once, after the last round and not after each. Its result is dropped, so the
    // branch remains the one that Try or Catch chose.
    if (block.Finally()) RunBlock(block.Finally(), service, session, params, stop);
    return pending;
}

} // namespace KELvo::ServiceBlocks
