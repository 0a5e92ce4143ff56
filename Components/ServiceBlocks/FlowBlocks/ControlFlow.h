// The control-flow blocks: Wait (on the session's stop event, for a time), Switch (the
// branch of the first listed value equal to the parameter Value), Count (a loop counter
// kept in the session context) and TryCatch (a block with a failure handler and a block
// run after either).
#pragma once
#include "Components/ServiceBlocks/FlowBlocks/FlowBlocksModule.h"

namespace KELvo::ServiceBlocks {

class CWaitBlock;
class CWaitRun final : public CWorkingObject<CWaitRun, CWaitBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CWaitBlock final : public CBlock<CWaitBlock, CWaitRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    std::int32_t TimeoutSeconds() const { return timeout_; }

private:
    std::int32_t timeout_ = 0;
};

// The milliseconds a Wait block waits for a Timeout in seconds: -1 (no limit) for a
// negative one and for one whose milliseconds do not fit in 32 bits.
std::int32_t WaitMilliseconds(std::int32_t timeoutSeconds);

class CSwitchBlock;
class CSwitchRun final : public CWorkingObject<CSwitchRun, CSwitchBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CSwitchBlock final : public CBlock<CSwitchBlock, CSwitchRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    IValue* Values() const { return values_.Get(); }

private:
    ComPtr<IValue> values_;
};

class CCountBlock;
class CCountRun final : public CWorkingObject<CCountRun, CCountBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CCountBlock final : public CBlock<CCountBlock, CCountRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    const Bstr& VariableName() const { return name_; }

private:
    Bstr name_;
};

class CTryCatchBlock;
class CTryCatchRun final : public CWorkingObject<CTryCatchRun, CTryCatchBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CTryCatchBlock final : public CBlock<CTryCatchBlock, CTryCatchRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    IWorkingObjectPool* Try() const { return try_.Get(); }
    IWorkingObjectPool* Catch() const { return catch_.Get(); }
    IWorkingObjectPool* Finally() const { return finally_.Get(); }

private:
    ComPtr<IWorkingObjectPool> try_, catch_, finally_;
};

} // namespace KELvo::ServiceBlocks
