// One recording made outside the engine (a voice message, say), filed through the event
// manager's storage: its values and parties as the caller gives them, then the file moved
// into the recording tree and the record queued for the database writer. Every method
// takes the record's own lock.
#pragma once
#include "Components/Ostrel/OstrelWatch/ConversationStorage.h"
#include "Components/Ostrel/OstrelWatch/OstrelWatch.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <memory>
#include <mutex>

namespace KELvo::Ostrel {

class CRecordingDbWriter;

class COstrelStorageRecord final
    : public Platform::ComObject<COstrelStorageRecord, Platform::DispatchImpl<IOstrelStorageRecord>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IOstrelStorageRecord>>> {
public:
    COstrelStorageRecord();
    ~COstrelStorageRecord() override;

    Platform::HRESULT SetRecording(const Platform::Bstr& recordingFile, const Platform::Bstr& requestId,
                                   std::int32_t duration, Platform::DATE startTime, std::int32_t callHubID,
                                   OstrelStorageConversationType callDirection, const Platform::Bstr& queueID,
                                   const Platform::Bstr& queueName) override;
    Platform::HRESULT AddParty(const Platform::Bstr& displayName, const Platform::Bstr& phoneNumber,
                               const Platform::Bstr& line, const Platform::Bstr& userSid,
                               const Platform::Bstr& userName, const Platform::Bstr& callGUID,
                               Platform::DATE connectedTime, std::int32_t connectedDuration,
                               OstrelStorageLineKind lineType, OstrelStoragePartyKind order) override;
    // Moves only a regular file named by an absolute path (else E_INVALIDARG); 0x8000042E
    // without a storage folder, the system error when the move fails: nothing queued then,
    // and the record keeps its path.
    Platform::HRESULT Save() override;

    CallRecord Record();

private:
    std::mutex lock_;
    CallRecord record_;
    std::shared_ptr<CRecordingDbWriter> writer_;
    CModuleLock moduleLock_;
};

} // namespace KELvo::Ostrel
