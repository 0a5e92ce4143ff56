// The two service blocks of the supervision module, on the skeleton of the suite's blocks:
// Record, which runs a recording block on the recorder call with the file name and media
// format the recording engine put into the call's data, and MarkForRecord, which marks the
// other call of the session's hub for recording through the event manager.
#pragma once
#include "Components/ServiceBlocks/CallControl.h"

namespace KELvo::Ostrel {

using namespace KELvo::ServiceBlocks;

class CRecordBlock;
class CRecordRun final : public CWorkingObject<CRecordRun, CRecordBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CRecordBlock final : public CBlock<CRecordBlock, CRecordRun> {
public:
    // Takes the class objects of the context object and of the call data (a failure fails
    // the construction) and writes the share account's user value where it is missing.
    CRecordBlock();
    std::int32_t LoadConfig(IConfigObjectReader* reader);

    ComPtr<IWorkingObjectPool> recordBlock;
    ComPtr<Platform::IClassFactory> contextFactory, callDataFactory;
};

class CMarkForRecordBlock;
class CMarkForRecordRun final : public CWorkingObject<CMarkForRecordRun, CMarkForRecordBlock> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CMarkForRecordBlock final : public CBlock<CMarkForRecordBlock, CMarkForRecordRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);

    ComPtr<IWorkingObjectPool> eventManager;
};

} // namespace KELvo::Ostrel
