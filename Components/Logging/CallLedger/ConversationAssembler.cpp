/*
 * Pairs call legs into conversation records, kept per call identifier, and finally filters and
 * flags them for the users' journals. A record copies its leg data when the conversation begins,
 * so the identifier must be open and both calls known by then; later milestones find the record
 * again by identifier and the two leg GUIDs, and a report that matches nothing is ignored. The
 * complete list has to be copied before the user list is taken, because taking it erases the
 * identifier.
 */
#include "Components/Logging/CallLedger/ConversationAssembler.h"

#include "Components/Logging/CallLedger/LedgerSettings.h"

#include <algorithm>

namespace KELvo::CallLedger {

namespace Reg = Platform::Registry;
using Platform::ERROR_SUCCESS;
using Platform::Registry::KEY_READ;
using Platform::Registry::KEY_WRITE;

namespace {

// Copies the call's data as it stands now, so replacing or dropping the call information later
// leaves the record as it was. The flags keep their default, kLegCreated.
LegInfo MakeLeg(const Platform::GUID& call, const CallInfo& info)
{
    LegInfo leg;
    leg.call = call;
    leg.lineId = info.lineId;
    leg.lineDialAddress = info.lineDialAddress;
    leg.userIdentity = info.userIdentity;
    leg.userName = info.userName;
    leg.userDialAddress = info.userDialAddress;
    leg.callerNumber = info.callerNumber;
    leg.callerName = info.callerName;
    if (info.lineKind == kLineExternal && info.outbound) leg.calledNumber = info.calledNumber;
    leg.lineKind = info.lineKind;
    leg.relatedCallId = info.relatedCallId;
    leg.outbound = info.outbound;
    return leg;
}

bool EitherKindIs(const ConversationRecord& r, std::initializer_list<std::int32_t> kinds)
{
    return std::find(kinds.begin(), kinds.end(), r.first.lineKind) != kinds.end() ||
           std::find(kinds.begin(), kinds.end(), r.second.lineKind) != kinds.end();
}

// Conversations no user sees: with conference assistants, stubs, voice-mail, dial and
// record assistants, and a personal attendant's call to the system attendant that never
// connected.
bool HiddenFromUsers(const ConversationRecord& r)
{
    if (EitherKindIs(r, {kLineConferenceIn, kLineConferenceOut, kLineStub})) return true;
    const bool attendants = (r.first.lineKind == kLinePersonalAttendant && r.second.lineKind == kLineSystemAttendant) ||
                            (r.first.lineKind == kLineSystemAttendant && r.second.lineKind == kLinePersonalAttendant);
    if (attendants && r.bothConnectedTime == 0.0) return true;
    return EitherKindIs(r, {kLineLeaveVoiceMail, kLineDialAssistant, kLineRecordAssistant});
}

// The length of a conversation in whole milliseconds, as an unsigned 32-bit number (an
// unfinished one, with its end before its start, comes out huge).
std::uint32_t DurationMilliseconds(const ConversationRecord& r)
{
    // OLE dates count days, so the difference is multiplied by the milliseconds of a day: 0.0001
    // becomes 8640. The step through a 64-bit integer makes a negative length wrap (-1 becomes
    // 4294967295), where converting a negative double straight to unsigned would be undefined.
    const double ms = (r.endTime - r.startTime) * 86400000.0;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(ms));
}

// Returns a reference to the argument itself when it is not empty, so the result must not outlive
// it; the callers copy it at once.
const std::string& OrUnknown(const std::string& text)
{
    static const std::string unknown = "<Unknown>";
    return text.empty() ? unknown : text;
}

} // namespace

CConversationAssembler::CConversationAssembler()
{
    const Reg::Key root = Reg::Key::Root(Reg::RootKey::LocalMachine);
    // Without the right to create or write, the key is opened for reading only. The result is not
    // checked, since a delay that cannot be read counts as 0.
    if (root.Create(kCallLedgerKeyPath, settings_, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        root.Open(kCallLedgerKeyPath, settings_, KEY_READ);
}

// 0, whether stored or standing for a missing value, switches the transfer rule of
// TakeUserConversations off.
std::uint32_t CConversationAssembler::TransferDelay() const
{
    std::uint32_t delay = 0;
    if (settings_.QueryDword("TransferDelay", delay) != ERROR_SUCCESS) return 0;
    return delay;
}

void CConversationAssembler::AddCallInfo(const Platform::GUID& call, const CallInfo& info)
{
    calls_[call] = info;
}

void CConversationAssembler::DropCallInfo(const Platform::GUID& call)
{
    calls_.erase(call);
}

void CConversationAssembler::OpenCallId(std::int32_t callId)
{
    // Opening an identifier again keeps the conversations it already has.
    conversations_.try_emplace(callId);
}

// Does nothing unless the identifier was opened and both calls are known. Appending keeps the list
// in the order the conversations began.
void CConversationAssembler::BeginConversation(std::int32_t callId, const Platform::GUID&, const Platform::GUID& first,
                                               const Platform::GUID& second, std::int32_t type, double time)
{
    const auto list = conversations_.find(callId);
    if (list == conversations_.end()) return;
    const auto a = calls_.find(first);
    const auto b = calls_.find(second);
    if (a == calls_.end() || b == calls_.end()) return;
    ConversationRecord r;
    r.callId = callId;
    r.first = MakeLeg(first, a->second);
    r.second = MakeLeg(second, b->second);
    r.type = type;
    r.startTime = time;
    list->second.push_back(std::move(r));
}

// The order of the legs counts: a record of A and B is not found as B and A. The pointer leads
// into the vector and is good only until that list changes.
ConversationRecord* CConversationAssembler::Find(std::int32_t callId, const Platform::GUID& first,
                                                 const Platform::GUID& second)
{
    const auto list = conversations_.find(callId);
    if (list == conversations_.end()) return nullptr;
    for (ConversationRecord& r : list->second)
        if (r.first.call == first && r.second.call == second) return &r;
    return nullptr;
}

void CConversationAssembler::MarkConference(std::int32_t callId, const Platform::GUID&, const Platform::GUID& first,
                                            const Platform::GUID& second)
{
    if (ConversationRecord* r = Find(callId, first, second)) r->type = 3;
}

void CConversationAssembler::SetBothConnected(std::int32_t callId, const Platform::GUID&, const Platform::GUID& first,
                                              const Platform::GUID& second, double time)
{
    if (ConversationRecord* r = Find(callId, first, second)) r->bothConnectedTime = time;
}

void CConversationAssembler::EndConversation(std::int32_t callId, const Platform::GUID&, const Platform::GUID& first,
                                             const Platform::GUID& second, double time, std::int32_t endState)
{
    ConversationRecord* r = Find(callId, first, second);
    if (!r) return;
    // Set even when the end state is rejected below: a report with state 16 still ends the
    // conversation.
    r->endTime = time;
    // Only the switchboard's end states (256 normal to 268 unknown) are kept; anything
    // else, such as 16 for a call the switchboard does not know, stays normal.
    if (endState >= kEndStateNormal && endState <= 268) r->endState = endState;
}

std::vector<ConversationRecord> CConversationAssembler::CopyConversations(std::int32_t callId) const
{
    const auto list = conversations_.find(callId);
    return list == conversations_.end() ? std::vector<ConversationRecord>() : list->second;
}

void CConversationAssembler::RestoreConversations(std::int32_t callId, std::vector<ConversationRecord> conversations)
{
    // Replaces whatever list is there and opens the identifier if needed. Milestones can still
    // reach the restored records, because Find compares the GUIDs inside them and not the known
    // calls.
    conversations_[callId] = std::move(conversations);
}

// Works in three passes on copies: choose the visible conversations, settle those with a personal
// attendant, then set the flags for display. The complete list stays unchanged until it is erased
// at the end.
std::vector<ConversationRecord> CConversationAssembler::TakeUserConversations(std::int32_t callId)
{
    const auto list = conversations_.find(callId);
    if (list == conversations_.end()) return {};
    const std::vector<ConversationRecord>& all = list->second;

    std::vector<ConversationRecord> user;
    for (const ConversationRecord& r : all)
        if (r.first.userIdentity != r.second.userIdentity && !HiddenFromUsers(r)) user.push_back(r);

    // A caller who reached a personal attendant: the attendant's conversation goes when the
    // user then took the call himself, or when it was only the short hop of a transfer.
    for (const ConversationRecord& p : all) {
        if (p.second.lineKind != kLinePersonalAttendant) continue;
        // Index of the last matching attendant conversation, signed so that -1 can mean none.
        std::ptrdiff_t remembered = -1;
        bool direct = false;
        for (std::size_t i = 0; i < user.size(); ++i) {
            ConversationRecord& c = user[i];
            if (c.first.userIdentity != p.first.userIdentity || c.first.lineId != p.first.lineId ||
                c.second.userIdentity != p.second.userIdentity)
                continue;
            if (c.second.lineKind == kLinePersonalAttendant) {
                c.first.flags |= kLegPersonalAttendant;
                c.second.flags |= kLegPersonalAttendant;
                remembered = static_cast<std::ptrdiff_t>(i);
            }
            // The whole list is searched, so it does not matter whether the user's own
            // conversation comes before or after the attendant's.
            if (c.second.lineKind == kLineInternal || c.second.lineKind == kLineProxy) direct = true;
        }
        if (remembered < 0) continue;
        const ConversationRecord& c = user[static_cast<std::size_t>(remembered)];
        bool drop = direct;
        // Only a call related to another can be the hop of a transfer. With a delay of 3000, a
        // conversation of 2500 ms is dropped and one of 3500 ms stays.
        if (!direct && c.first.relatedCallId != 0) {
            const std::uint32_t delay = TransferDelay();
            drop = delay != 0 && DurationMilliseconds(c) <= delay;
        }
        // The reference c points into this vector and must not be used after the erase.
        if (drop) user.erase(user.begin() + remembered);
    }

    for (auto it = user.begin(); it != user.end();) {
        ConversationRecord& r = *it;
        const bool attendant = (r.first.flags & kLegPersonalAttendant) || (r.second.flags & kLegPersonalAttendant);
        if (attendant && r.first.lineKind == kLineExternal) r.first.flags |= kLegPersonalAttendantExternal;
        if (attendant && r.second.lineKind == kLineExternal) r.second.flags |= kLegPersonalAttendantExternal;
        r.second.flags |= kLegReceiving;
        if (!r.first.outbound && r.second.outbound) {
            // 0x1B keeps the bits 1, 2, 8 and 16 and clears kLegReceiving (4), so the receiving
            // mark moves to the first leg: flags 2 and 6 become 6 and 2.
            r.second.flags &= 0x1B;
            r.first.flags |= kLegReceiving;
        }
        // With the attendant as the first leg, the conversation stays only if the pass above
        // flagged it. It then shows the caller's number and name, taken from the second leg, in
        // place of the attendant's.
        if (r.first.lineKind == kLinePersonalAttendant) {
            if (!attendant) {
                it = user.erase(it);
                continue;
            }
            r.first.userDialAddress = OrUnknown(r.second.callerNumber);
            r.first.userName = OrUnknown(r.second.callerName);
        }
        ++it;
    }

    // Comes last because the complete list read above lives in this entry. Taking the same
    // identifier again gives an empty list.
    conversations_.erase(list);
    return user;
}

} // namespace KELvo::CallLedger
