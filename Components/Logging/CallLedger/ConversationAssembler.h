// The conversation assembler of the call logger: call tracking feeds it the information of
// every tracked call and the milestones of every pair of legs; per TAPI call identifier it
// keeps the conversations in the order they began, and when the identifier is finalised it
// hands out the complete list (the system log) and the list users see in their journals.
//
// It has no lock of its own: the logger's lock is held around every call.
#pragma once
#include "Platform/Com/Guid.h"
#include "Platform/Registry/Key.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KELvo::CallLedger {

// Line kinds of the user locator that the rules below test.
enum LineKind : std::int32_t {
    kLineInternal = 1,
    kLineExternal = 2,
    kLineLeaveVoiceMail = 5,
    kLinePersonalAttendant = 6,
    kLineDialAssistant = 10,
    kLineSystemAttendant = 13,
    kLineConferenceIn = 14,
    kLineConferenceOut = 15,
    kLineRecordAssistant = 20,
    kLineProxy = 24,
    kLineStub = 25,
};

// Leg flags of the user journal.
enum LegFlag : std::int32_t {
    kLegCreated = 2,
    kLegReceiving = 4,
    kLegPersonalAttendant = 8,
    kLegPersonalAttendantExternal = 16,
};

// A switchboard call state of the end of a call: 256 normal to 268 unknown.
inline constexpr std::int32_t kEndStateNormal = 256;

struct CallInfo {
    std::string lineId;
    std::string lineDialAddress;
    std::string userIdentity;
    std::string userName;
    std::string userDialAddress;
    std::string calledNumber;
    std::string callerNumber;
    std::string callerName;
    std::int32_t lineKind = 0;
    std::int32_t relatedCallId = 0;
    bool outbound = false;
};

struct LegInfo {
    Platform::GUID call;
    std::int32_t flags = kLegCreated;
    std::string lineId;
    std::string lineDialAddress;
    std::string userIdentity;
    std::string userName;
    std::string userDialAddress;
    std::string callerNumber;
    std::string callerName;
    // Only for an outbound leg on an external line; empty otherwise.
    std::string calledNumber;
    std::int32_t lineKind = 0;
    std::int32_t relatedCallId = 0;
    bool outbound = false;
};

struct ConversationRecord {
    std::int32_t callId = 0;
    LegInfo first;
    LegInfo second;
    std::int32_t type = 0;
    double startTime = 0;          // OLE dates
    double bothConnectedTime = 0;  // 0 until set
    double endTime = 0;            // 0 until set
    std::int32_t endState = kEndStateNormal;
};

class CConversationAssembler {
public:
    // Opens (creating it when missing) the CallLedger settings key, from which the rules
    // read TransferDelay (milliseconds) each time they need it.
    CConversationAssembler();

    void AddCallInfo(const Platform::GUID& call, const CallInfo& info);
    void DropCallInfo(const Platform::GUID& call);
    void OpenCallId(std::int32_t callId);
    // The call-id GUID travels with the reports; nothing here needs it.
    void BeginConversation(std::int32_t callId, const Platform::GUID& callIdGuid, const Platform::GUID& first,
                           const Platform::GUID& second, std::int32_t type, double time);
    void MarkConference(std::int32_t callId, const Platform::GUID& callIdGuid, const Platform::GUID& first,
                        const Platform::GUID& second);
    void SetBothConnected(std::int32_t callId, const Platform::GUID& callIdGuid, const Platform::GUID& first,
                          const Platform::GUID& second, double time);
    void EndConversation(std::int32_t callId, const Platform::GUID& callIdGuid, const Platform::GUID& first,
                         const Platform::GUID& second, double time, std::int32_t endState);
    std::vector<ConversationRecord> CopyConversations(std::int32_t callId) const;
    // The user journal list of the identifier; the identifier's list is gone afterwards.
    std::vector<ConversationRecord> TakeUserConversations(std::int32_t callId);
    // Puts back the complete list of an identifier that a logger before this one kept (its
    // process died): it is finalised as any other.
    void RestoreConversations(std::int32_t callId, std::vector<ConversationRecord> conversations);

private:
    ConversationRecord* Find(std::int32_t callId, const Platform::GUID& first, const Platform::GUID& second);
    std::uint32_t TransferDelay() const;

    Platform::Registry::Key settings_;
    std::map<Platform::GUID, CallInfo> calls_;
    std::map<std::int32_t, std::vector<ConversationRecord>> conversations_;
};

} // namespace KELvo::CallLedger
