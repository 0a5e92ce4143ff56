#include "Components/Acd/AgentWatch/BindingFailure.h"

#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/Acd/AgentWatch/StateMonitor.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/ModuleTimers.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

namespace {

namespace Log = Platform::EventLog;

constexpr HRESULT H(std::uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT kCannotStart = H(0x80040550);
constexpr HRESULT kLineIsUsed = H(0x80040555);
constexpr HRESULT kLoginFailed = H(0xC0040561);
constexpr HRESULT kNoFreeLines = H(0xC0040562);
constexpr HRESULT kBusy = H(0xC0040568);
constexpr HRESULT kNoAnswer = H(0xC0040569);
constexpr HRESULT kInvalidNumber = H(0xC0040570);
constexpr HRESULT kInvalidWorkstationPhone = H(0xC0040571);
constexpr HRESULT kServiceNotAllowed = H(0xC0040573);

// The module's own failure ids, the only ones with a text that names the agent's situation.
constexpr HRESULT kOwnIds[] = {kCannotStart,   H(0x80040555), H(0x80040556), H(0x80040557), H(0x80040558),
                               H(0x80040559),  H(0x80040567), kLoginFailed,  kNoFreeLines,  kBusy,
                               kNoAnswer,      kInvalidNumber, kInvalidWorkstationPhone};

bool IsOwnId(HRESULT id) { return std::find(std::begin(kOwnIds), std::end(kOwnIds), id) != std::end(kOwnIds); }

// What an external-phone logon reports, from the locator's placing of the call or from the
// virtual PBX, as the failure the agent is shown.
HRESULT TelephonyFailure(HRESULT error)
{
    switch (static_cast<std::uint32_t>(error)) {
    case 0x80040035: // no answer
    case 0x80040044:
        return kNoAnswer;
    case 0x80040034: // busy
        return kBusy;
    case 0x8004000C: // invalid address
    case 0x8004002A:
    case 0x80040400: // the PBX: invalid address
        return kInvalidNumber;
    case 0x80040036: // no free lines
    case 0x80040052:
    case 0x80040053:
    case 0x80040401: // the PBX: no free lines
        return kNoFreeLines;
    default:
        return error;
    }
}

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

void WriteWarning(HRESULT id, const std::string& i1, const std::string& i2, const std::string& i3)
{
    const std::string inserts[] = {i1, i2, i3};
    Log::ReportEvent(kAgentHandlerEventSource, Log::EventType::Warning, 0, static_cast<std::uint32_t>(id), inserts);
}

// Closes the session with the reason and text; a refused close is tried again after the
// configured delay until the session has ended or the retries are spent.
class CDelayedClose final : public CTask {
public:
    CDelayedClose(ComPtr<IACDAgentSession> session, std::int32_t reason, Bstr text, std::string agent, int retry)
        : session_(std::move(session)), reason_(reason), text_(std::move(text)), agent_(std::move(agent)), retry_(retry)
    {
    }

    static void Schedule(std::unique_ptr<CDelayedClose> close)
    {
        SetModuleTimer(CloseSessionAfterErrorTimeout(), std::move(close), true);
    }

    void Run() override
    {
        const HRESULT hr = session_->CloseWithReason(reason_, text_);
        if (Platform::SUCCEEDED(hr))
            return;
        std::int32_t state = 0;
        if (Platform::SUCCEEDED(session_->get_State(&state)) && state == ModuleStates().AgentSession(u"Ended"))
            return;
        if (retry_ >= kCloseRetries) {
            WriteWarning(kCannotStart, agent_,
                         "The agent session could not be closed after " + std::to_string(retry_ + 1) + " attempts",
                         Hex(hr));
            return;
        }
        try {
            Schedule(std::make_unique<CDelayedClose>(session_, reason_, text_, agent_, retry_ + 1));
        } catch (...) {
        }
    }

private:
    ComPtr<IACDAgentSession> session_;
    std::int32_t reason_;
    Bstr text_;
    std::string agent_;
    int retry_;
};

} // namespace

HRESULT ReportedMessageId(HRESULT error, BindingPath path)
{
    if (path == BindingPath::Deferred) {
        const HRESULT id = TelephonyFailure(error);
        switch (static_cast<std::uint32_t>(id)) {
        case 0x80040555:
        case 0x80040556:
        case 0x80040557:
        case 0x80040558:
        case 0x80040559:
        case 0xC0040561:
        case 0xC0040562:
        case 0xC0040568:
        case 0xC0040569:
        case 0xC0040570:
        case 0xC0040571:
        case 0xC0040572:
            return id;
        default:
            return kCannotStart;
        }
    }
    return IsOwnId(error) ? error : kCannotStart;
}

std::int32_t CloseReasonOf(HRESULT id)
{
    switch (static_cast<std::uint32_t>(id)) {
    case 0x80040555:
        return 2;
    case 0x80040556:
    case 0x80040557:
    case 0x80040558:
    case 0x80040559:
    case 0xC0040571:
        return 1;
    case 0x80040567:
        return 4;
    case 0xC0040561:
        return 9;
    case 0xC0040562:
        return 5;
    case 0xC0040568:
        return 6;
    case 0xC0040569:
        return 8;
    case 0xC0040570:
        return 7;
    case 0xC0040572:
        return 10;
    default:
        return 0x10000000;
    }
}

std::u16string_view FailureStateName(HRESULT id, BindingPath path)
{
    switch (static_cast<std::uint32_t>(id)) {
    case 0x80040555:
        return u"Line is Used";
    case 0xC0040561:
        return path == BindingPath::Deferred ? u"Login Failed" : u"Line is out of Service";
    case 0xC0040569:
        return u"No Answer";
    case 0xC0040568:
        return u"Busy";
    case 0xC0040570:
        return u"Invalid Phone Number";
    case 0xC0040562:
        return u"No Free Lines";
    default:
        return u"Line is out of Service";
    }
}

HRESULT ReportBindingFailure(IACDAgentSession* session, HRESULT error, std::u16string_view description,
                             BindingPath path, const CFailureFacts& facts)
{
    HRESULT id = ReportedMessageId(error, path);
    session->put_State(ModuleStates().AgentSession(FailureStateName(id, path)));

    std::string displayName;
    ComPtr<IACDAgent> agent;
    if (Platform::SUCCEEDED(session->get_AgentInfo(agent.Put())) && agent) {
        Bstr name;
        if (Platform::SUCCEEDED(agent->get_DisplayName(&name)))
            displayName = name.Utf8();
        ACDAgentType type = ACDAgentType_Agent;
        if (Platform::SUCCEEDED(agent->get_AgentType(&type)) && type == ACDAgentType_Service)
            id = kServiceNotAllowed;
    }

    const std::string phone = Platform::Utf16ToUtf8(facts.phoneAddress);
    std::string second = phone, third = Platform::Utf16ToUtf8(facts.workstation);
    if (id == kCannotStart) {
        second = Platform::Utf16ToUtf8(description);
        third = Hex(error);
    } else if (id == kLineIsUsed) {
        third = Platform::Utf16ToUtf8(facts.currentOwner);
    }
    WriteWarning(id, displayName, second, third);

    const Log::Insert inserts[] = {displayName, second, third};
    std::string text;
    Log::FormatMessageText(Log::ThisModule(), static_cast<std::uint32_t>(id), inserts, &text);
    try {
        CDelayedClose::Schedule(std::make_unique<CDelayedClose>(ComPtr<IACDAgentSession>(session), CloseReasonOf(id),
                                                                Bstr::FromUtf8(text), displayName, 0));
    } catch (const ComError&) {
        ThrowComErrorFormat(Platform::E_OUTOFMEMORY, u"Assertion failed - closeSessionClause");
    }
    return id;
}

} // namespace KELvo::Acd
