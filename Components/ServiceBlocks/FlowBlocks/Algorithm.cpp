#include "Components/ServiceBlocks/FlowBlocks/Algorithm.h"

#include "Components/ServiceBlocks/FlowBlocks/Bindings.h"

namespace KELvo::ServiceBlocks {

namespace {

Variant SelfValue(IUnknown* self)
{
    return Variant(self);
}

ComPtr<IAlgorithmState> StateOf(IValue* value)
{
    if (!value) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IAlgorithmState> state;
    Check(value->GetInterface(IAlgorithmState::iid, state.PutVoid()));
    if (!state) ThrowComError(Platform::E_UNEXPECTED);
    return state;
}

// The list a state's getter gives; E_UNEXPECTED when it gives none.
template <class Getter>
ComPtr<IValueCollection> ListFrom(Getter get)
{
    ComPtr<IValueCollection> list;
    Check(get(list.Put()));
    if (!list) ThrowComError(Platform::E_UNEXPECTED);
    return list;
}

} // namespace

// --- State ---------------------------------------------------------------------------------

std::int32_t CAlgorithmState::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"ServiceBlock", kRequired, block_);
    ReadObject(reader, u"Transitions", kRequired, transitions_);
    ReadObject(reader, u"Inputs", kRequired, inputs_);
    ReadObject(reader, u"Outputs", kRequired, outputs_);
    return 1;
}

HRESULT CAlgorithmState::ListOf(IValue* value, IValueCollection** ppList)
{
    if (!ppList) return Platform::E_POINTER;
    *ppList = nullptr;
    if (!value) return Platform::E_UNEXPECTED;
    return value->GetInterface(IValueCollection::iid, reinterpret_cast<void**>(ppList));
}

HRESULT CAlgorithmState::get_Value(Variant* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SelfValue(static_cast<IAlgorithmState*>(this));
    return Platform::S_OK;
}

// --- Transition and Exit -------------------------------------------------------------------

std::int32_t CAlgorithmTransition::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"NextState", kRequired, next_);
    ReadBool(reader, u"IsStoppable", kRequired, stoppable_);
    return 1;
}

std::int32_t CAlgorithmTransition::Take(IAlgorithmState** ppNext)
{
    *ppNext = StateOf(next_.Get()).Detach();
    return 0;
}

HRESULT CAlgorithmTransition::get_Value(Variant* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SelfValue(static_cast<IAlgorithmTransition*>(this));
    return Platform::S_OK;
}

std::int32_t CAlgorithmExit::LoadConfig(IConfigObjectReader* reader)
{
    ReadLong(reader, u"ExitCode", kRequired, exitCode_);
    return 0;
}

std::int32_t CAlgorithmExit::Take(IAlgorithmState** ppNext)
{
    *ppNext = nullptr;
    return exitCode_;
}

HRESULT CAlgorithmExit::get_Value(Variant* pVal)
{
    if (!pVal) return Platform::E_POINTER;
    *pVal = SelfValue(static_cast<IAlgorithmTransition*>(this));
    return Platform::S_OK;
}

// --- The block -----------------------------------------------------------------------------

std::int32_t CAlgorithm::LoadConfig(IConfigObjectReader* reader)
{
    ReadObject(reader, u"FirstState", kRequired, firstState_);
    ReadObject(reader, u"MetaInfo", kRequired, metaInfo_);
    return 1;
}

std::int32_t CAlgorithmRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params,
                                    IEventObject* stop)
{
    // Without parameters the graph's locals live in a bag of this run only.
    ComPtr<IDispatchEx> locals(params);
    if (!locals) locals = CreateContextObject();

    ComPtr<IAlgorithmState> current = StateOf(TheBlock().FirstState());
    ComPtr<IEventObject> nextStop(stop);
    std::int32_t pending = 0;
    while (current) {
        IWorkingObjectPool* pool = current->GetServiceBlock();
        if (!pool) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<IServiceBlock> block = TakeServiceBlock(pool);
        ComPtr<IDispatchEx> stateParams = CreateContextObject();

        RunBindings(ListFrom([&](IValueCollection** l) { return current->GetInputs(l); }).Get(), service, session,
                    locals.Get(), stateParams.Get());
        const HRESULT branch = block->Run(service, session, stateParams.Get(), nextStop.Get());
        // The failed block's error information stays as it left it.
        if (branch < 0) return Platform::E_FAIL;
        RunBindings(ListFrom([&](IValueCollection** l) { return current->GetOutputs(l); }).Get(), service, session,
                    locals.Get(), stateParams.Get());

        ComPtr<IValueCollection> transitions = ListFrom([&](IValueCollection** l) { return current->GetTransitions(l); });
        std::int32_t count = 0;
        Check(transitions->get_Count(&count));
        if (count == 0) return 0;
        if (branch >= count) ThrowComError(Platform::E_UNEXPECTED);
        Variant item;
        Check(transitions->get_Item(branch, &item));
        Variant object;
        Check(Platform::ChangeType(object, item, Platform::VT_UNKNOWN));
        if (!object.Unknown()) return 0;
        ComPtr<IAlgorithmTransition> transition;
        Check(object.Unknown()->QueryInterface(IAlgorithmTransition::iid, transition.PutVoid()));

        if (transition->IsStoppable()) {
            nextStop = ComPtr<IEventObject>(stop);
            Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
            if (stop) Check(stop->get_IsFired(&fired));
            if (fired) return 0;
        } else {
            // The next state's block runs out of the session's reach.
            nextStop = CreateEventObject();
        }
        current = nullptr;
        pending = transition->Take(current.Put());
    }
    return pending;
}

} // namespace KELvo::ServiceBlocks
