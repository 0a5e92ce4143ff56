// The state-graph block and the objects of its graph. A graph is States (each names a block
// to run, the bindings into and out of it, and one transition per branch the block can
// return), Transitions (to a next state, stoppable or not) and Exits (the run's result).
// The graph objects are shared by every session and read-only after Load; one run walks
// the graph on its working object.
#pragma once
#include "Components/ServiceBlocks/FlowBlocks/FlowBlocksModule.h"

#include "Platform/Com/DispatchTable.h"

namespace KELvo::ServiceBlocks {

// The IValue part of a graph object: its value is the object itself, and GetInterface is
// its own QueryInterface, so a property whose value is a state yields IAlgorithmState.
template <class Impl, class Own>
using CGraphObjectBase =
    CAuxiliary<Platform::ComObject<Impl, Own, IActiveObject, Platform::DispatchImpl<IValue>, Platform::ISupportErrorInfo>>;

class CAlgorithmState final : public CGraphObjectBase<CAlgorithmState, IAlgorithmState> {
public:
    IWorkingObjectPool* GetServiceBlock() override { return block_.Get(); }
    HRESULT GetTransitions(IValueCollection** ppList) override { return ListOf(transitions_.Get(), ppList); }
    HRESULT GetInputs(IValueCollection** ppList) override { return ListOf(inputs_.Get(), ppList); }
    HRESULT GetOutputs(IValueCollection** ppList) override { return ListOf(outputs_.Get(), ppList); }

    HRESULT get_Value(Variant* pVal) override;
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }

private:
    std::int32_t LoadConfig(IConfigObjectReader* reader) override;
    // E_UNEXPECTED for a value left empty: the graph names no list there.
    static HRESULT ListOf(IValue* value, IValueCollection** ppList);

    ComPtr<IWorkingObjectPool> block_;
    ComPtr<IValue> transitions_, inputs_, outputs_;
};

class CAlgorithmTransition final : public CGraphObjectBase<CAlgorithmTransition, IAlgorithmTransition> {
public:
    std::int32_t IsStoppable() override { return stoppable_; }
    // Raises the failure of reaching the next state (E_UNEXPECTED when none is named).
    std::int32_t Take(IAlgorithmState** ppNext) override;

    HRESULT get_Value(Variant* pVal) override;
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }

private:
    std::int32_t LoadConfig(IConfigObjectReader* reader) override;

    ComPtr<IValue> next_;
    std::uint8_t stoppable_ = 0;
};

class CAlgorithmExit final : public CGraphObjectBase<CAlgorithmExit, IAlgorithmTransition> {
public:
    std::int32_t IsStoppable() override { return 1; }
    std::int32_t Take(IAlgorithmState** ppNext) override;

    HRESULT get_Value(Variant* pVal) override;
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }

private:
    std::int32_t LoadConfig(IConfigObjectReader* reader) override;

    std::int32_t exitCode_ = 0;
};

class CAlgorithm;

class CAlgorithmRun final : public CWorkingObject<CAlgorithmRun, CAlgorithm> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};

class CAlgorithm final : public CBlock<CAlgorithm, CAlgorithmRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    IValue* FirstState() const { return firstState_.Get(); }

private:
    ComPtr<IValue> firstState_;
    ComPtr<IValue> metaInfo_; // kept for the object's life, never used by a run
};

} // namespace KELvo::ServiceBlocks
