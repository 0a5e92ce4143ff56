#include "Components/Ostrel/OstrelWatch/StorageRecord.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Ostrel/OstrelWatch/RecordingEngine.h"
#include "Components/Ostrel/OstrelWatch/RecordingWriter.h"
#include "Components/Ostrel/OstrelWatch/RecordingRules.h"

#include <filesystem>

namespace KELvo::Ostrel {

using Platform::Bstr;
using Platform::HRESULT;

COstrelStorageRecord::COstrelStorageRecord() : writer_(AcquireRecordingDbWriter()) {}

COstrelStorageRecord::~COstrelStorageRecord() = default;

HRESULT COstrelStorageRecord::SetRecording(const Bstr& recordingFile, const Bstr& requestId, std::int32_t duration,
                                           Platform::DATE startTime, std::int32_t callHubID,
                                           OstrelStorageConversationType callDirection, const Bstr& queueID,
                                           const Bstr& queueName)
{
    std::lock_guard guard(lock_);
    CallRecord record;
    record.fileName = recordingFile.Utf8();
    record.requestId = requestId.Utf8();
    record.duration = duration;
    record.start = startTime;
    record.hubNumber = callHubID;
    record.direction = callDirection;
    record.queueId = queueID.Utf8();
    record.queueName = queueName.Utf8();
    record.parties.reserve(5);
    record_ = std::move(record);
    return Platform::S_OK;
}

HRESULT COstrelStorageRecord::AddParty(const Bstr& displayName, const Bstr& phoneNumber, const Bstr& line,
                                       const Bstr& userSid, const Bstr& userName, const Bstr& callGUID,
                                       Platform::DATE connectedTime, std::int32_t connectedDuration,
                                       OstrelStorageLineKind lineType, OstrelStoragePartyKind order)
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        PartyEntry party;
        party.name = displayName.Utf8();
        party.number = phoneNumber.Utf8();
        party.line = line.Utf8();
        if (!userSid.View().empty()) {
            std::string sid = userSid.Utf8();
            for (char& c : sid)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            party.userId = std::move(sid);
            party.userName = userName.Utf8();
        }
        party.callGuid = callGUID.Utf8();
        party.connectedDate = connectedTime;
        party.secondsConnected = connectedDuration;
        party.lineKind = lineType;
        party.isDestination = order != OstrelStoragePartyKind_Originator;
        record_.parties.push_back(std::move(party));
        if (order == OstrelStoragePartyKind_Originator) record_.originator = record_.parties.size() - 1;
        if (order == OstrelStoragePartyKind_Destination) record_.destination = record_.parties.size() - 1;
        return Platform::S_OK;
    });
}

HRESULT COstrelStorageRecord::Save()
{
    std::lock_guard guard(lock_);
    return Platform::ComBoundary([&] {
        const std::filesystem::path file(record_.fileName);
        std::error_code ec;
        if (record_.fileName.empty() || !file.is_absolute() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec)))
            ThrowComErrorDescription(Platform::E_INVALIDARG, "The recording is not a file named by an absolute path");
        std::string moved;
        if (const HRESULT hr = writer_->Storage().MoveRecordingFile(record_.fileName, record_.start,
                                                                    record_.hubNumber, moved);
            hr < 0)
            ThrowComError(hr);
        record_.fileName = moved;
        writer_->QueueCallRecord(record_);
        return Platform::S_OK;
    });
}

CallRecord COstrelStorageRecord::Record()
{
    std::lock_guard guard(lock_);
    return record_;
}

} // namespace KELvo::Ostrel
