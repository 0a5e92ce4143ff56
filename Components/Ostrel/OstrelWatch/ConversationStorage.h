// Turning one recorded conversation into database rows: one call record per recording
// segment with one party row per party that took part in it; the choice of originator and
// destination, the direction code, the folder and relative file name, the file size, the
// session and queue, and the party's user.
#pragma once
#include "Components/Ostrel/OstrelWatch/RecordingDbWriter.h"
#include "Components/Ostrel/OstrelWatch/RecordingFiles.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::Ostrel {

inline constexpr std::uint32_t kEventNoOriginator = 0x8000041F;
inline constexpr std::uint32_t kEventNoDestination = 0x80000420;
inline constexpr std::uint32_t kEventRecordInsertFailed = 0x80000422;
inline constexpr std::uint32_t kEventPartyInsertFailed = 0x80000423;
inline constexpr std::uint32_t kEventShortFileNotDeleted = 0x8000042A;
inline constexpr std::uint32_t kEventFileMissing = 0x8000042C;
inline constexpr std::uint32_t kEventFileSizeUnreadable = 0x8000042D;

enum LineKind : std::int32_t { LineInternal = 0, LineExternal = 1, LineVirtual = 2 };

// What the call-hub tracker knows of one party.
struct PartyRecord {
    std::string name, number, line;
    std::string userId, userName; // the owner's SID (lower case) and name; may be empty
    std::string callGuid;
    double connectedDate = 0; // 0 when never connected
    std::int32_t secondsConnected = 0;
    bool incoming = false; // the origin flag
    std::int32_t lineKind = LineInternal;
    std::string sessionId, queueId, queueName;
    std::int64_t created = 0, lastChange = 0; // the tracker's change sequence
};

struct RecordingSegment {
    std::string fileName; // full path
    double start = 0;     // OLE date, local time
    std::int32_t duration = 0; // seconds
    std::int64_t startSequence = 0, endSequence = 0;
};

struct ConversationRecord {
    std::int32_t hubNumber = 0;
    std::map<std::int32_t, PartyRecord> parties; // by party number
    std::vector<RecordingSegment> segments;
};

struct PartyEntry {
    std::string name, number, line, userId, userName, callGuid;
    double connectedDate = 0;
    std::int32_t secondsConnected = 0;
    std::int32_t lineKind = LineInternal;
    bool isDestination = false;
};

struct CallRecord {
    std::string fileName, requestId, queueId, queueName;
    std::int32_t duration = 0;
    std::int32_t hubNumber = 0;
    double start = 0;
    std::vector<PartyEntry> parties;
    std::size_t originator = 0, destination = 0;
    std::int32_t direction = 4;
};

// The call record of one segment; none (after 0x8000041F and 0x80000420) when no party
// took part in it.
std::optional<CallRecord> PrepareCallRecord(const ConversationRecord& conversation, const RecordingSegment& segment);

// Writes the record and its parties in one transaction: all of it or, after 0x80000422 or
// 0x80000423 and their counters, nothing. The record's new id, or 0.
// A connection lost where a retry is allowed (the record's insert; every statement inside
// the writer's CRecordingDbConnection::RecordWrite) raises CConnectionLost after 0x80000425,
// with nothing counted as a failed record: the caller reconnects and writes it all again.
std::int32_t WriteCallRecord(CRecordingDbConnection& writer, const CallRecord& record);

} // namespace KELvo::Ostrel

namespace KELvo::Ostrel {

// The short-recording check of a record about to be queued: with DeleteShortFiles set, a
// record shorter than MinAllowedRecordingDuration has its file deleted (a second attempt
// DeleteShortFileTimeout later on the module's timers) and counted; true then, and the
// record is not to be stored.
bool DropShortRecording(const WriterSettings& settings, const CallRecord& record);
// Deletes a short recording's file; when that fails, tries once more after timeoutMs when
// allowed, else reports 0x8000042A with the file and the error code.
void DeleteShortRecording(const std::string& fileName, bool secondAttemptAllowed, std::uint32_t timeoutMs);

} // namespace KELvo::Ostrel
