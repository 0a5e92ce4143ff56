/*
 * Binds an agent's session to a phone line, either at once or later through the agent's proxy
 * line. Both entry points read the agent's login name and a remote address, let LookUpAgent fill
 * the shared CAgentAddresses and move the agent to the right phone, then have BindLine claim the
 * line and write it to the session. The attach handler runs last. The steps signal failure by
 * throwing ComError; the entry points catch it, take back what was done with Undo and turn it into
 * a result with Fail. LookUpAgent must come before BindLine, which uses the user id, agent address
 * and extension line it fills in.
 */
#include "Components/Acd/AgentWatch/AgentBinding.h"

#include "Components/Acd/AgentWatch/Greetings.h"
#include "Components/Acd/AgentWatch/MonitorSettings.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/ClassRegistry.h"

#include <utility>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

namespace {

// The codes have their top bit set and do not fit a signed HRESULT literal, hence the cast from
// unsigned.
constexpr HRESULT H(std::uint32_t v) { return static_cast<HRESULT>(v); }
constexpr HRESULT kLineIsUsed = H(0x80040555);
constexpr HRESULT kNoPhoneset = H(0x80040556);
constexpr HRESULT kNoExtension = H(0x80040567);
constexpr HRESULT kInvalidNumber = H(0xC0040570);
constexpr HRESULT kNotAUser = H(0xC0040572);

constexpr std::int32_t kRecordAssistantKind = 20;
constexpr std::int32_t kDialAssistantKind = 10;

bool Empty(const Bstr& text) { return text.View().empty(); }


// Calls a string getter given as a member pointer and throws when it fails. An empty text is not a
// failure, so callers that need a value check for it themselves.
template <class I, class M>
Bstr ReadText(I* object, M member)
{
    Bstr text;
    CheckComResult((object->*member)(&text));
    return text;
}

// A failed lookup and a success without a user both end in kNotAUser with the login name, so the
// returned pointer is not null.
ComPtr<ILmUserInfo> UserOf(ILocationManager* locator, const Bstr& loginName)
{
    ComPtr<ILmUserInfo> user;
    if (Platform::FAILED(locator->get_UserInfoByLogonName(loginName, user.Put())) || !user)
        ThrowComErrorMessage(kNotAUser, loginName);
    return user;
}

// A property that is missing, unreadable or not a string gives an empty text; the caller cannot
// tell these cases apart.
Bstr StringProperty(IACDSession* session, const char16_t* name)
{
    Variant value;
    if (Platform::FAILED(session->get_Property(Bstr(name), &value)) || value.Type() != Platform::VT_BSTR)
        return Bstr();
    return value.Str();
}

// Used to name the owner of a line in a failure report, so an agent or name that cannot be read
// just leaves the name empty.
Bstr DisplayNameOf(IACDAgentSession* session)
{
    ComPtr<IACDAgent> agent;
    Bstr name;
    if (Platform::SUCCEEDED(session->get_AgentInfo(agent.Put())) && agent)
        agent->get_DisplayName(&name);
    return name;
}

// The failure as the binding reports it, with the description of the error object, which
// stays the thread's error information for the caller.
// A binding that failed leaves nothing of itself behind: no line named on the session for
// another binding to find in use, and no logon to the phone it moved the agent to (which
// the handler's end would have undone).
void Undo(const CBindingServices& s, IACDAgentSession* session, CAgentAddresses& a, bool lineNamed)
{
    if (lineNamed) {
        // Writes empty variants over both properties. BindLine searches sessions by
        // AgentLineDialableAddress, so clearing it frees the line for the next binding. Results
        // are ignored because a failure is already on its way to the caller.
        const Variant none;
        session->put_Property(Bstr(u"AgentLineDialableAddress"), &none);
        session->put_Property(Bstr(u"AgentPersonalAttendant"), &none);
    }
    // The exchange clears the flag as it reads it, so a second call does not log the user off
    // again. The flag is set only when LookUpAgent itself did the logon; an agent who was already
    // at the phone stays there.
    if (std::exchange(a.loggedOn, false) && s.locator)
        s.locator->LogoffUser(a.userId);
}

HRESULT Fail(IACDAgentSession* session, const ComError& e, BindingPath path, const CAgentAddresses& a,
             const Bstr& phone, const std::u16string& owner)
{
    Bstr description;
    // An exception without an error object is reported with an empty description.
    if (e.Info())
        e.Info()->GetDescription(&description);
    CFailureFacts facts{std::u16string(phone.View()), std::u16string(a.workstation.View()), owner};
    ReportBindingFailure(session, e.Error(), description.View(), path, facts);
    // Comes after the report, whose own calls could replace the thread's error information.
    return SetErrorInfoFromComError(e);
}

} // namespace

// Adds a SIP terminal for the address unless the configuration already has one, in which case
// nothing is written. Any failing step throws, and since the commit is last, a failed AddNew is
// not committed.
void EnsureRemoteTerminal(const Bstr& address, const Bstr& workstation)
{
    ComPtr<IConfiguration> configuration;
    CheckComResult(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                              configuration.PutVoid()));
    ComPtr<IConfigConnection> store;
    CheckComResult(configuration->get_Connection(CFG_MODE_READWRITE, Bstr(u"AgentWatch"), store.Put()));
    ComPtr<ISettingsKit> kit;
    CheckComResult(
        Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_ALL, IID_ISettingsKit, kit.PutVoid()));
    ComPtr<ICtkConnection> toolkit;
    CheckComResult(kit->get_Connection(CM_MODE_READWRITE, store.Get(), toolkit.Put()));
    ComPtr<ICtkTerminals> terminals;
    CheckComResult(toolkit->get_Terminals(terminals.Put()));
    ComPtr<ICtkTerminal> known;
    // Failure codes throw. A success other than S_OK, or no terminal returned, means the address
    // is unknown and goes on to be added.
    const HRESULT found = terminals->FindTerminalByAddress(address, known.Put());
    CheckComResult(found);
    if (found == Platform::S_OK && known)
        return;
    ComPtr<ICtkTerminal> added;
    CheckComResult(terminals->AddNew(Bstr(u"SIP"), address, address, workstation, Bstr(u""), added.Put()));
    // The toolkit was opened on this store connection, so the new terminal is committed through
    // the store.
    CheckComResult(store->CommitTransaction());
}

// Accepts a "sip:" or "sips:" address, or a number of digits, * and # with an optional leading +.
// So "sip:101" and "+123" pass, while "12 3" and the empty text do not. The scheme is matched in
// lower case: "SIP:101" is taken for a number and refused at its first letter.
bool IsAcceptableRemoteAddress(std::u16string_view address)
{
    // A scheme with nothing behind it does not match here; "sip:" falls through to the number
    // check and fails on the "s".
    for (std::u16string_view scheme : {std::u16string_view(u"sip:"), std::u16string_view(u"sips:")})
        if (address.size() > scheme.size() && address.substr(0, scheme.size()) == scheme) {
            // Spaces, control characters and DEL are refused; the rest of the address is not
            // parsed.
            for (char16_t c : address.substr(scheme.size()))
                if (c <= 0x20 || c == 0x7F)
                    return false;
            return true;
        }
    // Skips one leading +. For "+" alone i is 1 and equals the size, and for an empty text both
    // are 0, so each is refused for having no digits.
    std::size_t i = !address.empty() && address[0] == u'+' ? 1 : 0;
    if (i == address.size())
        return false;
    for (; i < address.size(); ++i) {
        const char16_t c = address[i];
        if (!((c >= u'0' && c <= u'9') || c == u'*' || c == u'#'))
            return false;
    }
    return true;
}

// Reads a.remoteAddress, so the caller must set it first, and fills most of the other fields. The
// current terminal is read before the logon and the phoneset after it, because the logon may
// change where the agent is. If a later step throws, a.loggedOn tells the caller's Undo whether
// there is a logon to take back.
void LookUpAgent(const CBindingServices& s, const Bstr& loginName, IACDAgentSession* session, CAgentAddresses& a)
{
    ComPtr<ILmUserInfo> user = UserOf(s.locator, loginName);
    a.userId = ReadText(user.Get(), &ILmUserInfo::get_UserId);
    a.agentAddress = ReadText(user.Get(), &ILmUserInfo::get_DialableAddress);
    if (Empty(a.agentAddress))
        ThrowComErrorMessage(kNoExtension, loginName);

    ComPtr<ILmLineInfo> extension;
    CheckComResult(s.locator->get_LineInfoByNumber(a.agentAddress, extension.Put()));
    // An extension the locator has no line for is no error; extensionLine just keeps the value it
    // had.
    if (extension)
        a.extensionLine = ReadText(extension.Get(), &ILmLineInfo::get_LineId);

    ComPtr<ILmLines> lines;
    CheckComResult(user->get_VirtualLines(lines.Put()));
    std::int32_t count = 0;
    if (lines)
        CheckComResult(lines->get_Count(&count));
    // A line that is absent or whose kind cannot be read is skipped. If two lines have the same
    // kind, the later one wins. The record assistant is kept by its number, the dial assistant by
    // its line id.
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ILmLineInfo> line;
        CheckComResult(lines->get_Item(i, line.Put()));
        LM_LINEKIND kind{};
        if (!line || Platform::FAILED(line->get_Kind(&kind)))
            continue;
        if (kind == kRecordAssistantKind)
            a.recordAssistant = ReadText(line.Get(), &ILmLineInfo::get_DialableNumber);
        else if (kind == kDialAssistantKind)
            a.dialAssistantLine = ReadText(line.Get(), &ILmLineInfo::get_LineId);
    }

    // Stays empty when the user has no terminal; any phone found below then counts as a different
    // one and leads to a logon.
    Bstr currentTerminal;
    ComPtr<ILmTerminalInfo> terminal;
    if (user->get_Terminal(terminal.Put()) == Platform::S_OK && terminal)
        currentTerminal = ReadText(terminal.Get(), &ILmTerminalInfo::get_DialableNumber);

    // The workstation names the desk's terminal, or a remote phone the configuration learns of.
    ComPtr<IACDWorkstation> workstation;
    if (Platform::SUCCEEDED(session->get_Workstation(workstation.Put())) && workstation)
        workstation->get_Name(&a.workstation);
    Bstr phone;
    if (Empty(a.remoteAddress)) {
        ComPtr<ILmTerminalInfo> desk;
        // A workstation without a terminal of its own leaves the agent at the current one.
        if (!Empty(a.workstation) &&
            Platform::SUCCEEDED(s.locator->get_TerminalInfoByWorkstation(a.workstation, desk.Put())) && desk)
            phone = ReadText(desk.Get(), &ILmTerminalInfo::get_DialableNumber);
    } else {
        // What the desktop sends is dialled and written to the configuration: only a phone.
        if (!IsAcceptableRemoteAddress(a.remoteAddress.View()))
            ThrowComErrorMessage(kInvalidNumber, u"", a.remoteAddress);
        // An agent already at the remote phone needs no new terminal, so the configuration is not
        // opened at all.
        if (a.remoteAddress.View() != currentTerminal.View())
            EnsureRemoteTerminal(a.remoteAddress, a.workstation);
        phone = a.remoteAddress;
    }

    // Logs on only when the phone changes: at 101 with phone 101 nothing happens, with phone 102
    // the agent is moved. An empty phone leaves the agent where they are.
    if (!Empty(phone) && phone.View() != currentTerminal.View()) {
        CheckComResult(s.locator->LogonUser(a.userId, phone));
        // Set only after the logon has succeeded, so Undo has nothing to log off when LogonUser
        // itself throws.
        a.loggedOn = true;
    }

    ComPtr<ILmLineInfo> phoneset;
    // Read after any logon, so it is the phoneset of the phone the agent is at now. A success code
    // without a phoneset is a failure here.
    if (user->get_CurrentPhoneset(phoneset.Put()) != Platform::S_OK || !phoneset)
        ThrowComErrorMessage(kNoPhoneset, loginName);
    a.phonesetAddress = ReadText(phoneset.Get(), &ILmLineInfo::get_DialableNumber);
    a.phonesetLine = ReadText(phoneset.Get(), &ILmLineInfo::get_LineId);
}

// Claims the line in three steps: refuse it if a session already names it, fetch the service
// context and the line, then write to the session. With the writes last, a failure in the first
// two steps leaves the session's properties as they were. currentOwner is filled just before the
// line-in-use error is thrown, so that the failure report can name the agent.
CBoundLine BindLine(const CBindingServices& s, const Bstr& phoneAddress, IACDAgentSession* session,
                    const CAgentAddresses& a, std::u16string& currentOwner)
{
    ComPtr<IACDSupervisorSession> supervisor;
    CheckComResult(s.connection->OpenSupervisorSession(supervisor.Put()));
    ComPtr<IACDAgentSessionCollection> sessions;
    CheckComResult(supervisor->get_AgentSessions(Bstr(), sessions.Put()));
    std::int32_t count = 0;
    CheckComResult(sessions->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDAgentSession> other;
        // A session that cannot be fetched is passed over and does not fail the binding. One
        // without a line address reads as empty and does not match a real phone address.
        if (Platform::FAILED(sessions->get_Item(i, other.Put())) || !other)
            continue;
        if (StringProperty(other.Get(), u"AgentLineDialableAddress").View() != phoneAddress.View())
            continue;
        currentOwner = std::u16string(DisplayNameOf(other.Get()).View());
        ThrowComErrorFormat(kLineIsUsed,
                            u"Assertion failed - !FindAgentSessionByLineAddress( bstrSwitchboardLineAddress, "
                            u"currentLineOwner )");
    }

    CBoundLine bound;
    CheckComResult(s.serviceLocator->FindServiceCtx(a.extensionLine, Platform::VARIANT_TRUE, bound.serviceContext.Put()));

    if (!s.addressTranslator)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - addressTranslator");
    ComPtr<ISwitchboardAddressTranslator2> translator;
    CheckComResult(s.addressTranslator->Get2(Platform::IidOf<ISwitchboardAddressTranslator2>(), translator.PutVoid()));
    Bstr toDial;
    // Held in a local until the function returns, so it outlasts taking the line from the pool.
    ComPtr<Platform::IUnknown> lock;
    ComPtr<IWorkingObjectPool> pool;
    CheckComResult(translator->TranslateAddress(a.userId, phoneAddress, 1, &toDial, lock.Put(), pool.Put()));
    if (!pool)
        ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - linePool");
    ComPtr<ISwitchboardLine> line;
    CheckComResult(pool->Get2(Platform::IidOf<ISwitchboardLine>(), line.PutVoid()));
    bound.line = ComPtr<Platform::IUnknown>(line.Get());

    CheckComResult(session->put_Address(a.agentAddress));
    const Variant phone(phoneAddress);
    // This is the property the search above compares, so from here on other bindings find the line
    // in use.
    CheckComResult(session->put_Property(Bstr(u"AgentLineDialableAddress"), &phone));
    const Variant attendant(a.extensionLine);
    CheckComResult(session->put_Property(Bstr(u"AgentPersonalAttendant"), &attendant));
    return bound;
}

// The remote address comes from the session's "RemoteAddress" property, and the line bound is the
// phoneset the agent ends up at. Only this path loads personal greetings.
HRESULT BindImmediately(const CBindingServices& s, IACDAgentSession* session, CBoundLine& bound, CAgentAddresses& a,
                        const CAttachHandler& attach)
{
    Bstr phone;
    std::u16string owner;
    bool lineNamed = false;
    try {
        ComPtr<IACDAgent> agent;
        CheckComResult(session->get_AgentInfo(agent.Put()));
        Bstr loginName;
        CheckComResult(agent->get_LoginName(&loginName));
        a.remoteAddress = StringProperty(session, u"RemoteAddress");
        LookUpAgent(s, loginName, session, a);
        phone = a.phonesetAddress;
        bound = BindLine(s, phone, session, a, owner);
        // Set once BindLine has returned, so a line found in use clears nothing on this session,
        // while a ComError from the steps below does free the line.
        lineNamed = true;
        if (s.promptVault && PersonalGreetingsEnabled())
            LoadPersonalGreetings(s.promptVault, s.connection, a.userId, agent.Get());
        // The handler is optional. It runs last because it is given the finished line and
        // addresses, and a ComError it throws undoes the binding.
        if (attach)
            attach(bound, a);
        return Platform::S_OK;
    } catch (const ComError& e) {
        // Undo goes before Fail: its calls on the session and locator could replace the error
        // information that Fail leaves for the caller.
        Undo(s, session, a, lineNamed);
        // The phone a failure names is the phoneset line the binding was on.
        return Fail(session, e, BindingPath::Immediate, a, a.phonesetLine, owner);
    }
}

// Differs from the immediate path in its addresses: the session's own address is taken as the
// remote phone, empty meaning the desk, and the line bound is the agent's proxy line.
HRESULT BindDeferred(const CBindingServices& s, IACDAgentSession* session, CBoundLine& bound, CAgentAddresses& a,
                     const CAttachHandler& attach)
{
    Bstr sessionAddress;
    std::u16string owner;
    bool lineNamed = false;
    try {
        ComPtr<IACDAgent> agent;
        CheckComResult(session->get_AgentInfo(agent.Put()));
        Bstr loginName;
        CheckComResult(agent->get_LoginName(&loginName));
        // Kept because put_Address replaces it below; a failure report names this address as the
        // phone.
        CheckComResult(session->get_Address(&sessionAddress));
        a.remoteAddress = sessionAddress;
        LookUpAgent(s, loginName, session, a);
        CheckComResult(session->put_Address(a.agentAddress));
        // Looked up again because LookUpAgent keeps no user object. The proxy line is thus read
        // after any logon made there.
        ComPtr<ILmUserInfo> user = UserOf(s.locator, loginName);
        ComPtr<ILmLineInfo> proxy;
        if (user->get_ProxyLine(proxy.Put()) != Platform::S_OK || !proxy)
            ThrowComErrorFormat(Platform::E_FAIL, u"Assertion failed - proxyLine");
        const Bstr phone = ReadText(proxy.Get(), &ILmLineInfo::get_DialableNumber);
        bound = BindLine(s, phone, session, a, owner);
        lineNamed = true;
        if (attach)
            attach(bound, a);
        return Platform::S_OK;
    } catch (const ComError& e) {
        Undo(s, session, a, lineNamed);
        return Fail(session, e, BindingPath::Deferred, a, sessionAddress, owner);
    }
}

} // namespace KELvo::Acd
