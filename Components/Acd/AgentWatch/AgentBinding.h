// Binding an agent session to the agent's telephone line: the agent looked up in the user
// locator, the phone the agent works on (the workstation's terminal, a remote phone, or the
// proxy line of an external-phone logon) with the agent logged on to it, the refusal of a
// phone another agent session already uses, and the agent's line found through the address
// translator and recorded on the session.
#pragma once
#include "Components/Acd/AgentWatch/BindingFailure.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"

#include <functional>
#include <string>

namespace KELvo::Acd {

// The objects of the monitor a binding uses.
struct CBindingServices {
    ILocationManager* locator = nullptr;
    IACDConnection* connection = nullptr;
    IServiceLocator* serviceLocator = nullptr;
    IWorkingObjectPool* addressTranslator = nullptr;
    Platform::IUnknown* promptVault = nullptr; // for the agents' personal greetings
};

// The agent's addresses; empty where the lookup found nothing.
struct CAgentAddresses {
    Platform::Bstr agentAddress;     // the user's extension
    Platform::Bstr remoteAddress;    // the external phone to work on
    Platform::Bstr phonesetAddress;  // the current phoneset's number
    Platform::Bstr extensionLine;    // line id of the extension
    Platform::Bstr recordAssistant;  // number of the record-assistant line
    Platform::Bstr dialAssistantLine; // line id of the dial-assistant line
    Platform::Bstr phonesetLine;     // line id of the current phoneset
    Platform::Bstr userId;
    Platform::Bstr workstation;
    bool loggedOn = false;           // the lookup logged the agent on to a terminal
};

// What a bound session hands its handler.
struct CBoundLine {
    Platform::ComPtr<Platform::IDispatchEx> serviceContext; // of the extension's line
    Platform::ComPtr<Platform::IUnknown> line;              // the agent's ISwitchboardLine
};

// A remote address an agent may work on: a dialable number (digits, "*", "#", a leading
// "+") or a "sip:"/"sips:" address without spaces or control characters.
bool IsAcceptableRemoteAddress(std::u16string_view address);

// Makes sure the configuration knows the remote phone an agent works on: unless a terminal
// has the address, a "SIP" terminal of that address and display name is added with the
// workstation's name as its alias and committed, through the configuration toolkit on a
// store session of the application "AgentWatch".
void EnsureRemoteTerminal(const Platform::Bstr& address, const Platform::Bstr& workstation);

// The lookup; raises the binding's errors (0xC0040572 not a user, 0x80040567 no extension,
// 0x80040556 no phoneset, 0xC0040570 a remote address that is no phone, or the locator's).
void LookUpAgent(const CBindingServices& services, const Platform::Bstr& loginName, IACDAgentSession* session,
                 CAgentAddresses& addresses);

// Refuses a phone in use (0x80040555 with the owner's display name in currentOwner), finds
// the service context and the line, and records the line on the session.
CBoundLine BindLine(const CBindingServices& services, const Platform::Bstr& phoneAddress, IACDAgentSession* session,
                    const CAgentAddresses& addresses, std::u16string& currentOwner);

// What a bound session gets last: its handler, started from the line and the addresses. A
// failure it raises is the binding's failure.
using CAttachHandler = std::function<void(const CBoundLine&, const CAgentAddresses&)>;

// The binding of the types bound at once ("Phone", "Garniture", "GarnitureAA"), which also
// publishes the agent's personal greetings unless the registry turns them off: S_OK, or the
// error's HRESULT after the failure was reported and the session's close scheduled.
Platform::HRESULT BindImmediately(const CBindingServices& services, IACDAgentSession* session, CBoundLine& bound,
                                  CAgentAddresses& addresses, const CAttachHandler& attach = {});

// The binding of the "Ex" types, on a work item: the agent works on the proxy line that
// its external-phone logon gave. Failures are reported as above.
Platform::HRESULT BindDeferred(const CBindingServices& services, IACDAgentSession* session, CBoundLine& bound,
                               CAgentAddresses& addresses, const CAttachHandler& attach = {});

} // namespace KELvo::Acd
