#include "Components/Ostrel/OstrelWatch/ConversationStorage.h"

#include "Components/Ostrel/OstrelWatch/OstrelCounters.h"

#include <cmath>

namespace KELvo::Ostrel {

namespace Db = Platform::Db;

namespace {

bool OnTrunkOrPhone(const PartyRecord& p)
{
    return p.lineKind == LineInternal || p.lineKind == LineExternal;
}

std::int32_t Direction(const PartyRecord& a, const PartyRecord& b)
{
    if (a.lineKind == LineInternal && b.lineKind == LineInternal) return 2;
    if (a.lineKind == LineExternal && b.lineKind == LineExternal) return 3;
    if (a.lineKind == LineInternal && b.lineKind == LineExternal) return 1;
    if (a.lineKind == LineExternal && b.lineKind == LineInternal) return a.incoming && b.incoming ? 1 : 0;
    return 4;
}

PartyEntry Entry(const PartyRecord& p)
{
    PartyEntry e;
    e.name = p.name;
    e.number = p.number;
    e.line = p.line;
    if (!p.userId.empty()) {
        e.userId = p.userId;
        e.userName = p.userName;
    }
    e.callGuid = p.callGuid;
    e.connectedDate = p.connectedDate;
    e.secondsConnected = p.secondsConnected;
    e.lineKind = p.lineKind;
    return e;
}

} // namespace

std::optional<CallRecord> PrepareCallRecord(const ConversationRecord& conversation, const RecordingSegment& segment)
{
    std::vector<const PartyRecord*> parties; // ascending party number
    for (const auto& [number, p] : conversation.parties)
        if (p.created < segment.endSequence && p.lastChange > segment.startSequence) parties.push_back(&p);
    const std::string hub = std::to_string(conversation.hubNumber);
    if (parties.empty()) {
        ReportDbEvent(kEventNoOriginator, {segment.fileName, hub});
        ReportDbEvent(kEventNoDestination, {segment.fileName, hub});
        return std::nullopt;
    }
    auto first = [&](auto&& pred, std::size_t skip) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < parties.size(); ++i)
            if (i != skip && pred(*parties[i])) return i;
        return std::nullopt;
    };
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t org = first([](const PartyRecord& p) { return !p.incoming; }, kNone)
                          .value_or(first(OnTrunkOrPhone, kNone).value_or(0));
    std::size_t dest = org;
    if (parties.size() > 1) {
        const std::size_t other = org == 0 ? 1 : 0;
        dest = first([](const PartyRecord& p) {
                   return p.lineKind == LineExternal || (p.lineKind == LineInternal && p.incoming);
               }, org)
                   .value_or(first([](const PartyRecord& p) { return p.incoming; }, org)
                                 .value_or(first(OnTrunkOrPhone, org).value_or(other)));
    }
    CallRecord r;
    r.direction = Direction(*parties[org], *parties[dest]);
    // An outbound call placed from outside towards a phone is stored from the phone's side.
    if (r.direction == 1 && parties[org]->lineKind == LineExternal && parties[dest]->lineKind == LineInternal)
        std::swap(org, dest);
    const PartyRecord& session = !parties[org]->sessionId.empty() ? *parties[org] : *parties[dest];
    r.requestId = session.sessionId;
    r.queueId = session.queueId;
    r.queueName = session.queueName;
    r.fileName = segment.fileName;
    r.duration = segment.duration;
    r.start = segment.start;
    r.hubNumber = conversation.hubNumber;
    for (std::size_t i = 0; i < parties.size(); ++i) {
        PartyEntry e = Entry(*parties[i]);
        e.isDestination = i != org;
        r.parties.push_back(std::move(e));
    }
    r.originator = org;
    r.destination = dest;
    return r;
}

namespace {

// "<root>/<day folder>/<file>": the folder row is the root, the record names the rest. A name
// with fewer than two separators gives an empty folder and an empty relative name.
std::pair<std::string, std::string> SplitFileName(const std::string& fileName)
{
    const std::size_t last = fileName.rfind('/');
    const std::size_t split = last == std::string::npos || last == 0 ? std::string::npos : fileName.rfind('/', last - 1);
    if (split == std::string::npos) return {};
    return {fileName.substr(0, split), CutText(fileName.substr(split + 1), kMediaFileNameWidth - 1)};
}

CallRecordRow RecordRow(const CallRecord& record, std::optional<std::int32_t> folder)
{
    CallRecordRow row;
    if (!record.fileName.empty()) {
        row.mediaFileName = SplitFileName(record.fileName).second;
        row.folder = folder;
        int error = 0;
        const std::uint64_t size = CRecordingFileStorage::GetRecordingFileSize(record.fileName, error);
        if (error != 0) {
            OstrelCounters().Increment(Counter::UnreadableFileSizes);
            ReportDbEvent(error == 2 ? kEventFileMissing : kEventFileSizeUnreadable, {record.fileName});
        }
        row.mediaFileSize = static_cast<std::int64_t>(error == 0 ? size : 0);
    }
    row.startTime = std::floor(record.start * 86400.0 + 1e-6) / 86400.0; // whole seconds
    row.direction = record.direction;
    row.duration = record.duration;
    if (!record.requestId.empty()) {
        row.sessionId = record.requestId;
        if (!record.queueId.empty()) row.queueId = record.queueId;
    }
    const PartyEntry& org = record.parties.at(record.originator);
    const PartyEntry& dest = record.parties.at(record.destination);
    row.orgName = org.name;
    row.orgNumber = org.number;
    row.orgLine = org.line;
    row.destName = dest.name;
    row.destNumber = dest.number;
    row.destLine = dest.line;
    return row;
}

PartyRow PartyRowOf(std::int32_t recordId, std::int32_t order, const CallRecord& record, const PartyEntry& e,
                    std::optional<std::int32_t> user)
{
    PartyRow row;
    row.callRecord = recordId;
    if (user && *user != 0) row.user = user;
    row.timeOffsetMs = e.connectedDate > record.start
                           ? static_cast<std::int32_t>((e.connectedDate - record.start) * 86400000.0 + 1e-6)
                           : 0;
    row.durationMs = e.secondsConnected * 1000;
    row.line = e.line;
    row.number = e.number;
    row.partyOrder = order;
    row.isDestination = e.isDestination;
    row.lineType = e.lineKind;
    row.callId = e.callGuid;
    return row;
}

} // namespace

std::int32_t WriteCallRecord(CRecordingDbConnection& writer, const CallRecord& record)
{
    const std::string hub = std::to_string(record.hubNumber);
    // The failed statement has been counted and reported (CRecordingDbConnection::Execute).
    auto recordFailed = [&](const Db::Error&) {
        ReportDbEvent(kEventRecordInsertFailed, {record.fileName, hub});
        OstrelCounters().Increment(Counter::RecordInsertFailures);
        return 0;
    };
    auto partyFailed = [&](const Db::Error&) {
        ReportDbEvent(kEventPartyInsertFailed, {record.fileName, hub});
        OstrelCounters().Increment(Counter::PartyInsertFailures);
        return 0;
    };
    if (!writer.IsConnected()) return 0;

    // The folder, queue and user upkeep commits on its own before the record's transaction:
    // the caches keep ids of rows that stay, whatever becomes of the record.
    std::optional<std::int32_t> folder;
    try {
        if (!record.fileName.empty()) folder = writer.GetFolderId(SplitFileName(record.fileName).first);
        if (!record.requestId.empty() && !record.queueId.empty()) writer.SyncQueue(record.queueId, record.queueName);
    } catch (const Db::Error& e) {
        return recordFailed(e);
    }
    std::vector<std::optional<std::int32_t>> users;
    try {
        for (const PartyEntry& e : record.parties)
            users.push_back(e.userId.empty() ? std::nullopt
                                             : std::optional<std::int32_t>(writer.GetUserId(e.userId, e.userName)));
    } catch (const Db::Error& e) {
        return partyFailed(e);
    }
    if (!writer.IsConnected()) return 0;

    Db::Connection& db = *writer.Db();
    std::int32_t id = 0;
    {
        Db::Transaction t(db);
        try {
            id = writer.Execute(kInsertCallRecordSql, true,
                                [&] { return writer.Procedures()->InsertCallRecord(RecordRow(record, folder)); });
        } catch (const Db::Error& e) {
            return recordFailed(e);
        }
        if (id == 0) return 0;
        try {
            // The parties' rows go to the database with the commit.
            writer.Execute(kInsertPartySql, false, [&] {
                for (std::size_t i = 0; i < record.parties.size(); ++i)
                    writer.Procedures()->InsertParty(
                        PartyRowOf(id, static_cast<std::int32_t>(i + 1), record, record.parties[i], users[i]));
                t.Commit();
            });
        } catch (const Db::Error& e) {
            return partyFailed(e);
        }
    }
    OstrelCounters().Increment(Counter::RecordsStored);
    return id;
}

} // namespace KELvo::Ostrel

#include "Components/Common/Module/ModuleTimers.h"

namespace KELvo::Ostrel {

namespace {

class CSecondDelete : public CTask {
public:
    explicit CSecondDelete(std::string fileName) : fileName_(std::move(fileName)) {}
    void Run() override { DeleteShortRecording(fileName_, false, 0); }

private:
    std::string fileName_;
};

} // namespace

void DeleteShortRecording(const std::string& fileName, bool secondAttemptAllowed, std::uint32_t timeoutMs)
{
    const int rc = CRecordingFileStorage::DeleteRecordingFile(fileName);
    if (rc == 0 || rc == 2) return;
    if (secondAttemptAllowed) {
        try {
            SetModuleTimer(timeoutMs, std::make_unique<CSecondDelete>(fileName), true);
            return;
        } catch (...) {
            // No timer queue: the failure is reported now.
        }
    }
    ReportDbEvent(kEventShortFileNotDeleted, {fileName, std::to_string(rc)});
}

bool DropShortRecording(const WriterSettings& settings, const CallRecord& record)
{
    if (!settings.deleteShortFiles ||
        static_cast<std::int64_t>(record.duration) * 1000 >= settings.minAllowedRecordingDurationMs)
        return false;
    DeleteShortRecording(record.fileName, true, settings.deleteShortFileTimeoutMs);
    OstrelCounters().Increment(Counter::ShortRecordingsDeleted);
    return true;
}

} // namespace KELvo::Ostrel
