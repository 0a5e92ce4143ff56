#include "Components/DeskGate/WrapperLineGate.h"

#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/DeskGate/DeskGateControl.h"
#include "Components/DeskGate/DeskGateModule.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/TaskMemory.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/Registry/Key.h"

#include <cctype>
#include <new>

namespace KELvo::DeskGate {

namespace {

constexpr ArrayCheckTexts kTexts4{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                  "(sa.upper_bound() - sa.low_bound() + 1) == 4"};
constexpr ArrayCheckTexts kTexts3{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                  "(sa.upper_bound() - sa.low_bound() + 1) == 3"};
constexpr ArrayCheckTexts kTexts2{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                  "(sa.upper_bound() - sa.low_bound() + 1) == 2"};

constexpr std::uint32_t kNoTerminalWarning = 0x80040000;
constexpr char16_t kCanInterveneAnyCall[] = u"{C6A2371B-E4AF-47C4-93B8-F12EEEAEBACD}";

HRESULT Refuse(HRESULT hr) noexcept
{
    Platform::SetErrorInfo(0, nullptr);
    return hr;
}

bool SameNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] < 128 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
        const char16_t y = b[i] < 128 ? static_cast<char16_t>(std::tolower(b[i])) : b[i];
        if (x != y) return false;
    }
    return true;
}

// The session's string up to its first NUL; a null string stays null.
Variant Text(const Bstr& s)
{
    if (s.IsNull()) return Variant(Bstr());
    std::u16string_view v = s.View();
    if (const auto nul = v.find(u'\0'); nul != std::u16string_view::npos) v = v.substr(0, nul);
    return Variant(Bstr(std::u16string(v)));
}
Variant I2(Platform::VARIANT_BOOL v)
{
    Variant out;
    out.SetI2(static_cast<std::int16_t>(v));
    return out;
}
Variant I4(std::int32_t v)
{
    return Variant(v);
}

Variant ArrayData(std::initializer_list<Variant> items)
{
    SafeArray array(Platform::VT_VARIANT, static_cast<Platform::ULONG>(items.size()), 0);
    Platform::LONG at = 0;
    for (const Variant& item : items) CheckServerResult(array.Put({at++}, item));
    return Variant::FromArray(std::move(array));
}

Platform::Registry::Key DeskGateKey()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    Reg::Key::Root(Reg::RootKey::LocalMachine).Create(SuiteKeyPath("DeskGate"), key, Reg::KEY_READ | Reg::KEY_WRITE);
    return key;
}

// The warning for a workstation the locator has no terminal for, when the gateway's key asks for it.
void WarnNoTerminal(const Bstr& workstation) noexcept
{
    try {
        const auto key = DeskGateKey();
        std::uint32_t skip = 1;
        if (key.QueryDword("SkipTerminalLookupWarning", skip) != 0 || skip != 0) return;
        const std::string inserts[] = {workstation.Utf8()};
        Platform::EventLog::ReportEvent(Bstr(kEventSource).Utf8(), Platform::EventLog::EventType::Warning, 1,
                                        kNoTerminalWarning, inserts);
    } catch (...) {
    }
}

bool WorkstationIsCallers(const Bstr& workstation)
{
    IKelvoConnectionInfo* connection = RemoteLink::CurrentCallerConnection();
    if (!connection || DeskGateSetting("ResolveWorkstationName", 1) == 0) return true;
    Bstr known;
    if (Platform::FAILED(connection->get_WorkstationName(&known)) || known.View().empty()) return true;
    return SameNoCase(known.View(), workstation.View());
}

} // namespace

Bstr ClientConfigurationString()
{
    namespace Reg = Platform::Registry;
    try {
        const auto key = DeskGateKey();
        Reg::ValueData value;
        if (key.QueryValue("ClientConfiguration", value, Reg::StringBytes::Utf16) != 0) return Bstr();
        const auto& b = value.bytes;
        constexpr std::size_t kRoom = 16384;
        if (b.size() % 2 != 0 || b.size() > kRoom) return Bstr();
        auto unit = [&](std::size_t i) { return static_cast<char16_t>(b[2 * i] | (b[2 * i + 1] << 8)); };
        const std::size_t units = b.size() / 2;
        if (value.type == Reg::REG_SZ || value.type == Reg::REG_EXPAND_SZ) {
            if (units == 0 || unit(units - 1) != 0) return Bstr();
        } else if (value.type == Reg::REG_MULTI_SZ) {
            if (units < 2 || unit(units - 1) != 0 || unit(units - 2) != 0) return Bstr();
        } else {
            return Bstr();
        }
        std::u16string text;
        for (std::size_t i = 0; i < units && unit(i) != 0; ++i) text.push_back(unit(i));
        return Bstr(std::move(text));
    } catch (...) {
        return Bstr();
    }
}

// ---- the event helper ---------------------------------------------------------------------

void CLineGateEventHelper::SetOwner(CLineGateEventSink* callback, Platform::IUnknown* owner)
{
    std::lock_guard guard(lock_);
    owner_.object = owner;
    owner_.callback = callback;
}

void CLineGateEventHelper::ClearOwner() noexcept
{
    Owner gone;
    std::lock_guard guard(lock_);
    std::swap(gone, owner_);
}

CLineGateEventHelper::Owner CLineGateEventHelper::GetOwner()
{
    std::lock_guard guard(lock_);
    return owner_;
}

template <class F>
HRESULT CLineGateEventHelper::Forward(F&& f) noexcept
{
    try {
        const Owner owner = GetOwner();
        if (owner.callback) f(*owner.callback);
    } catch (...) {
    }
    return Platform::S_OK;
}

HRESULT CLineGateEventHelper::OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd)
{
    return Forward([&](CLineGateEventSink& s) { s.OnDoNotDisturbChanged(dnd); });
}
HRESULT CLineGateEventHelper::OnCallAdded(const Bstr& callID)
{
    return Forward([&](CLineGateEventSink& s) { s.OnCallAdded(callID); });
}
HRESULT CLineGateEventHelper::OnCallRemoved(const Bstr& callID)
{
    return Forward([&](CLineGateEventSink& s) { s.OnCallRemoved(callID); });
}
HRESULT CLineGateEventHelper::OnAllCallsRemoved()
{
    return Forward([&](CLineGateEventSink& s) { s.OnAllCallsRemoved(); });
}
HRESULT CLineGateEventHelper::OnPartyAdded(const Bstr& callID, const ClientPartyInfo* info)
{
    return Forward([&](CLineGateEventSink& s) { s.OnPartyAdded(callID, info); });
}
HRESULT CLineGateEventHelper::OnPartyRemoved(const Bstr& callID, const Bstr& partyCallID)
{
    return Forward([&](CLineGateEventSink& s) { s.OnPartyRemoved(callID, partyCallID); });
}
HRESULT CLineGateEventHelper::OnAllPartiesRemoved(const Bstr& callID)
{
    return Forward([&](CLineGateEventSink& s) { s.OnAllPartiesRemoved(callID); });
}
HRESULT CLineGateEventHelper::OnPartyInfoChanged(const Bstr& callID, const ClientPartyInfo* info)
{
    return Forward([&](CLineGateEventSink& s) { s.OnPartyInfoChanged(callID, info); });
}
HRESULT CLineGateEventHelper::OnLineAdded(const Bstr& lineID, const ClientLineInfo* info)
{
    return Forward([&](CLineGateEventSink& s) { s.OnLineAdded(lineID, info); });
}
HRESULT CLineGateEventHelper::OnLineRemoved(const Bstr& lineID)
{
    return Forward([&](CLineGateEventSink& s) { s.OnLineRemoved(lineID); });
}
HRESULT CLineGateEventHelper::OnAllLinesRemoved()
{
    return Forward([&](CLineGateEventSink& s) { s.OnAllLinesRemoved(); });
}
HRESULT CLineGateEventHelper::OnUserInfoChanged(const Bstr& userID, const LineGateUserInfo* info)
{
    return Forward([&](CLineGateEventSink& s) { s.OnUserInfoChanged(userID, info); });
}

// ---- event data ---------------------------------------------------------------------------

Variant MakePartyEventData(const Bstr& callID, const ClientPartyInfo& p)
{
    Variant start;
    start.SetR8(p.start);
    return ArrayData({Text(callID), Text(p.partyID), Text(p.partyCreatorID), I2(p.muted), Text(p.lineID), start,
                      I4(static_cast<std::int32_t>(p.state)), Text(p.thisID), Text(p.thisIDName), I4(p.callProperties),
                      I4(p.callOrigin), I4(static_cast<std::int32_t>(p.lineKind)), I4(p.lOperations),
                      I4(p.lTelephoneApplicationKind)});
}

Variant MakeLineEventData(const Bstr& lineID, const ClientLineInfo& l)
{
    return ArrayData({Text(lineID), Text(l.lineDisplayName), Text(l.DialableAddress), I4(l.lineProperties), I4(l.lineKind)});
}

Variant MakeUserEventData(const Bstr& userID, const LineGateUserInfo& u)
{
    return ArrayData({Text(userID), I2(u.isBusy), I2(u.isDND), I2(u.isRinging), I2(u.haveLine)});
}

// ---- the line access object ---------------------------------------------------------------

CWrapperLineGate::CWrapperLineGate(LineGateConnectParams params) : params_(std::move(params))
{
    SetEventOwner(this);
}

CWrapperLineGate::~CWrapperLineGate()
{
    if (params_.logOff && params_.locus) params_.locus->LogoffUser(params_.userSid);
    params_.manager = nullptr;
    params_.locus = nullptr;
    if (helper_) helper_->ClearOwner();
    helperUnknown_ = nullptr;
    access_ = nullptr;
    events_.Clear();
}

ComPtr<ILineGate> CWrapperLineGate::Access()
{
    std::lock_guard guard(accessLock_);
    return access_;
}

HRESULT CWrapperLineGate::AdviseSink(Platform::IUnknown* sink, Platform::DWORD* cookie)
{
    std::lock_guard guard(adviseLock_);
    if (helperUnknown_ || Access()) return Platform::E_FAIL;
    const HRESULT made = Platform::ComBoundary([&] {
        auto helper = CLineGateEventHelper::Make();
        helper->SetOwner(static_cast<CLineGateEventSink*>(this), static_cast<IKelvoRemoteObject*>(this));
        helper_ = helper.Get();
        helperUnknown_ = ComPtr<Platform::IUnknown>(static_cast<ISwitchboardClientCallSink*>(helper.Get()));
    });
    if (Platform::FAILED(made)) return made;
    const HRESULT added = events_.Add(sink, cookie);
    if (Platform::FAILED(added)) {
        helper_->ClearOwner();
        return added;
    }
    ComPtr<ILineGate> session;
    HRESULT hr = Platform::E_FAIL;
    const HRESULT ran = Platform::ComBoundary([&] {
        params_.caller.Run([&] {
            hr = params_.manager ? params_.manager->Connect(params_.user, params_.workstation, params_.versionHigh,
                                                            params_.versionLow, helperUnknown_.Get(), session.Put())
                                 : Platform::E_FAIL;
        });
    });
    if (Platform::FAILED(ran)) hr = ran;
    if (Platform::SUCCEEDED(hr) && !session) hr = Platform::E_FAIL;
    if (Platform::FAILED(hr)) {
        UnadviseSink(*cookie);
        *cookie = 0;
        return hr;
    }
    std::lock_guard accessGuard(accessLock_);
    access_ = std::move(session);
    return hr;
}

HRESULT CWrapperLineGate::UnadviseSink(Platform::DWORD cookie)
{
    events_.Remove(cookie);
    if (events_.Count() == 0 && helper_) helper_->ClearOwner();
    return Platform::S_OK;
}

HRESULT CWrapperLineGate::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    const int which = SelectMethod(
        name, {u"SetEventFilter", u"DoNotDisturb", u"MakeCall", u"MakeCall2", u"DisconnectCall", u"BlindTransfer",
               u"CompleteTransfer", u"AddToConference", u"HoldCall", u"UnholdCall", u"TakeCall", u"ParkCall",
               u"UnparkCall", u"PickupCallFromAddress", u"PickupCallFromGroup", u"StartCallRecording",
               u"StopCallRecording", u"InterveneInCall", u"CheckPhoneNumber", u"GenerateDigits", u"MuteCall",
               u"GetUsersInfo", u"AddUserMonitor", u"AddUsersMonitor", u"RemoveUserMonitor", u"RemoveAllUsersMonitor"});
    if (which < 0) return NoSuchMethod();
    const ComPtr<ILineGate> s = Access();
    if (!s) return Refuse(Platform::E_INVALIDARG);
    Platform::SetErrorInfo(0, nullptr);

    // The scalar forms: the type exactly, else E_INVALIDARG with nothing called.
    auto scalar = [&](Platform::VARTYPE vt) { return in && in->Type() == vt; };
    const bool wantsString = which == 4 || which == 8 || which == 9 || which == 11 || which == 15 || which == 16 ||
                             which == 17 || which == 18 || which == 22 || which == 24;
    if (which == 0 && !scalar(Platform::VT_I4)) return Refuse(Platform::E_INVALIDARG);
    if (which == 1 && !scalar(Platform::VT_BOOL)) return Refuse(Platform::E_INVALIDARG);
    if (wantsString && !scalar(Platform::VT_BSTR)) return Refuse(Platform::E_INVALIDARG);
    if (which == 23 && !scalar(Platform::VT_ARRAY | Platform::VT_BSTR)) return Refuse(Platform::E_INVALIDARG);

    HRESULT result = Platform::S_OK;
    const HRESULT boundary = Platform::ComBoundary([&] {
        auto strings = [&](std::size_t n) { return StringElements(CheckArgumentArray(in, n, n == 4 ? kTexts4 : kTexts2), n); };
        switch (which) {
        case 0: result = s->SetEventFilter(in->I4()); break;
        case 1: result = s->put_DoNotDisturb(in->Bool()); break;
        case 2: {
            const auto a = strings(4);
            result = s->MakeCall(a[0], a[1], a[2], a[3]);
            break;
        }
        case 3: {
            const auto a = strings(4);
            Bstr call;
            CheckServerResult(s->MakeCall2(a[0], a[1], a[2], a[3], &call));
            if (out) *out = Variant(call);
            break;
        }
        case 4: result = s->DisconnectCall(in->Str()); break;
        case 5: { const auto a = strings(2); result = s->BlindTransfer(a[0], a[1]); break; }
        case 6: { const auto a = strings(2); result = s->CompleteTransfer(a[0], a[1]); break; }
        case 7: { const auto a = strings(2); result = s->AddToConference(a[0], a[1]); break; }
        case 8: result = s->HoldCall(in->Str()); break;
        case 9: result = s->UnholdCall(in->Str()); break;
        case 10: { const auto a = strings(2); result = s->TakeCall(a[0], a[1]); break; }
        case 11: {
            Bstr address;
            CheckServerResult(s->ParkCall(in->Str(), &address));
            if (out) *out = Variant(address);
            break;
        }
        case 12: { const auto a = strings(2); result = s->UnparkCall(a[0], a[1]); break; }
        case 13: { const auto a = strings(2); result = s->PickupCallFromAddress(a[0], a[1]); break; }
        case 14: { const auto a = strings(2); result = s->PickupCallFromGroup(a[0], a[1]); break; }
        case 15: result = s->StartCallRecording(in->Str()); break;
        case 16: result = s->StopCallRecording(in->Str()); break;
        case 17: result = s->InterveneInCall(in->Str()); break;
        case 18: {
            Platform::VARIANT_BOOL ok = Platform::VARIANT_FALSE;
            CheckServerResult(s->CheckPhoneNumber(in->Str(), &ok));
            if (out) {
                Variant answer;
                answer.SetI2(static_cast<std::int16_t>(ok));
                *out = std::move(answer);
            }
            break;
        }
        case 19: {
            const auto a = ConvertedElements(CheckArgumentArray(in, 3, kTexts3), {Platform::VT_BSTR, Platform::VT_BSTR, Platform::VT_I4});
            result = s->GenerateDigits(a[0].Str(), a[1].Str(), static_cast<SGN_MODE>(a[2].I4()));
            break;
        }
        case 20: {
            const auto a = ConvertedElements(CheckArgumentArray(in, 2, kTexts2), {Platform::VT_BSTR, Platform::VT_BOOL});
            result = s->MuteCall(a[0].Str(), a[1].Bool());
            break;
        }
        case 21: {
            std::int32_t count = 0;
            _UserStrings* records = nullptr;
            const HRESULT hr = s->GetUsersInfo(&count, &records);
            // The records are the caller's whatever happens next: each is destroyed and the
            // block freed once copied.
            struct Block {
                _UserStrings* p;
                std::int32_t n;
                ~Block()
                {
                    for (std::int32_t i = 0; p && i < n; ++i) p[i].~_UserStrings();
                    Platform::CoTaskMemFree(p);
                }
            } block{records, Platform::SUCCEEDED(hr) && count > 0 ? count : 0};
            CheckServerResult(hr);
            SafeArray list(Platform::VT_BSTR, static_cast<Platform::ULONG>(5 * block.n), 0);
            Platform::LONG at = 0;
            for (std::int32_t i = 0; i < block.n; ++i) {
                const _UserStrings& r = records[i];
                for (const Bstr* t : {&r.DisplayName, &r.DialableAddress, &r.AdGuid, &r.LogonName, &r.Mailbox})
                    CheckServerResult(list.Put({at++}, Variant(*t)));
            }
            if (out) *out = Variant::FromArray(std::move(list));
            break;
        }
        case 22: result = s->AddUserMonitor(in->Str()); break;
        case 23: result = s->AddUsersMonitor(*in); break;
        case 24: result = s->RemoveUserMonitor(in->Str()); break;
        default: result = s->RemoveAllUsersMonitor(); break;
        }
    });
    return Platform::FAILED(boundary) ? boundary : result;
}

template <class F>
HRESULT CWrapperLineGate::RaiseBuilt(const char16_t* name, F&& make) noexcept
{
    try {
        const Variant data = make();
        events_.Raise(static_cast<IKelvoRemoteObject*>(this), name, data);
    } catch (...) {
        // Data that cannot be built: this event is not told.
    }
    return Platform::S_OK;
}

HRESULT CWrapperLineGate::OnAllCallsRemoved()
{
    return RaiseBuilt(u"OnAllCallsRemoved", [] { return Variant(); });
}
HRESULT CWrapperLineGate::OnDoNotDisturbChanged(Platform::VARIANT_BOOL dnd)
{
    return RaiseBuilt(u"OnDoNotDisturbChanged", [&] { return Variant(dnd != 0); });
}
HRESULT CWrapperLineGate::OnCallAdded(const Bstr& callID)
{
    return RaiseBuilt(u"OnCallAdded", [&] { return Text(callID); });
}
HRESULT CWrapperLineGate::OnCallRemoved(const Bstr& callID)
{
    return RaiseBuilt(u"OnCallRemoved", [&] { return Text(callID); });
}
HRESULT CWrapperLineGate::OnPartyAdded(const Bstr& callID, const ClientPartyInfo* info)
{
    return RaiseBuilt(u"OnPartyAdded", [&] { return MakePartyEventData(callID, info ? *info : ClientPartyInfo{}); });
}
HRESULT CWrapperLineGate::OnPartyRemoved(const Bstr& callID, const Bstr& partyCallID)
{
    return RaiseBuilt(u"OnPartyRemoved", [&] {
        SafeArray pair(Platform::VT_BSTR, 2, 0);
        CheckServerResult(pair.Put({0}, Text(callID)));
        CheckServerResult(pair.Put({1}, Text(partyCallID)));
        return Variant::FromArray(std::move(pair));
    });
}
HRESULT CWrapperLineGate::OnAllPartiesRemoved(const Bstr& callID)
{
    return RaiseBuilt(u"OnAllPartiesRemoved", [&] { return Text(callID); });
}
HRESULT CWrapperLineGate::OnPartyInfoChanged(const Bstr& callID, const ClientPartyInfo* info)
{
    return RaiseBuilt(u"OnPartyInfoChanged", [&] { return MakePartyEventData(callID, info ? *info : ClientPartyInfo{}); });
}
HRESULT CWrapperLineGate::OnAllLinesRemoved()
{
    return RaiseBuilt(u"OnAllLinesRemoved", [] { return Variant(); });
}
HRESULT CWrapperLineGate::OnLineAdded(const Bstr& lineID, const ClientLineInfo* info)
{
    return RaiseBuilt(u"OnLineAdded", [&] { return MakeLineEventData(lineID, info ? *info : ClientLineInfo{}); });
}
HRESULT CWrapperLineGate::OnLineRemoved(const Bstr& lineID)
{
    return RaiseBuilt(u"OnLineRemoved", [&] { return Text(lineID); });
}
HRESULT CWrapperLineGate::OnUserInfoChanged(const Bstr& userID, const LineGateUserInfo* info)
{
    return RaiseBuilt(u"OnUserInfoChanged", [&] { return MakeUserEventData(userID, info ? *info : LineGateUserInfo{}); });
}

// ---- the manager --------------------------------------------------------------------------

CWrapperLineGateManager::~CWrapperLineGateManager()
{
    ComPtr<ILineGateManager> manager = std::move(manager_);
    ComPtr<ILocationManager> locus = std::move(locus_);
}

void CWrapperLineGateManager::Init()
{
    CheckServerResult(Platform::CoCreateInstance(CLSID_LineGateManager, nullptr, kServerContext,
                                                 Platform::IidOf<ILineGateManager>(), manager_.PutVoid()));
    CheckServerResult(Platform::CoCreateInstance(CLSID_LocationManager, nullptr, kServerContext,
                                                 Platform::IidOf<ILocationManager>(), locus_.PutVoid()));
}

HRESULT CWrapperLineGateManager::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    const int which = SelectMethod(name, {u"Connect", u"Date", u"GetVersion", u"WhoAmI", u"Info", u"GetConfigurationString"});
    if (which < 0) return NoSuchMethod();
    if (which == 0) return Connect(in, out);
    if (!out) return Refuse(Platform::E_INVALIDARG);
    const std::string* account = RemoteLink::CurrentCallerAccount();
    if ((which == 3 || which == 4) && (!account || account->empty())) return Refuse(Platform::E_ACCESSDENIED);
    return Platform::ComBoundary([&] {
        switch (which) {
        case 1: {
            if (!manager_) ThrowAssertion("m_spLineGateManager");
            Platform::DATE date = 0;
            CheckServerResult(manager_->get_Date(&date));
            *out = Variant::Date(date);
            break;
        }
        case 2: {
            if (!manager_) ThrowAssertion("m_spLineGateManager");
            std::uint32_t high = 0, low = 0;
            CheckServerResult(manager_->GetVersion(&high, &low));
            SafeArray version(Platform::VT_I4, 2, 0);
            CheckServerResult(version.Put({0}, Variant(static_cast<std::int32_t>(high))));
            CheckServerResult(version.Put({1}, Variant(static_cast<std::int32_t>(low))));
            *out = Variant::FromArray(std::move(version));
            break;
        }
        case 3: *out = Variant(Bstr::FromUtf8(*account)); break;
        case 4:
            if (!locus_) ThrowAssertion("m_spLocus");
            *out = LookUpUserRecord(Bstr::FromUtf8(*account));
            break;
        default: *out = Variant(ClientConfigurationString()); break;
        }
    });
}

Variant CWrapperLineGateManager::LookUpUserRecord(const Bstr& account)
{
    ComPtr<ILmUserInfo> user;
    CheckServerResult(locus_->get_UserInfoByLogonName(account, user.Put()));
    if (!user) ThrowAssertion("pUserInfo");
    Bstr userId, displayName, address, mailbox;
    CheckServerResult(user->get_UserId(&userId));
    CheckServerResult(user->get_DisplayName(&displayName));
    CheckServerResult(user->get_DialableAddress(&address));
    CheckServerResult(user->get_Mailbox(&mailbox));
    Platform::VARIANT_BOOL intervene = Platform::VARIANT_FALSE;
    CheckServerResult(user->get_AccessRight(Bstr(kCanInterveneAnyCall), &intervene));
    const std::int32_t flags = intervene == Platform::VARIANT_TRUE ? 1 : 0;
    ComPtr<ILmLines> lines;
    CheckServerResult(user->get_VirtualLines(lines.Put()));
    std::int32_t count = 0;
    if (lines) CheckServerResult(lines->get_Count(&count));
    Bstr attendant, voiceMail;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<ILmLineInfo> line;
        CheckServerResult(lines->get_Item(i, line.Put()));
        if (!line) continue;
        LM_LINEKIND kind{};
        CheckServerResult(line->get_Kind(&kind));
        if (kind == LMLK_PERSONAL_ATTENDANT_LINE) CheckServerResult(line->get_LineId(&attendant));
        if (kind == LMLK_LEAVE_VOICE_MAIL_LINE) CheckServerResult(line->get_LineId(&voiceMail));
    }
    SafeArray record(Platform::VT_VARIANT, 9, 0);
    const Variant items[] = {Variant(account), Variant(userId), Variant(displayName), Variant(address), Variant(attendant),
                             Variant(count), Variant(mailbox), Variant(flags), Variant(voiceMail)};
    for (Platform::LONG i = 0; i < 9; ++i) CheckServerResult(record.Put({i}, items[i]));
    return Variant::FromArray(std::move(record));
}

HRESULT CWrapperLineGateManager::Connect(const Variant* in, Variant* out)
{
    Platform::SetErrorInfo(0, nullptr);
    HRESULT refused = Platform::S_OK;
    const HRESULT hr = Platform::ComBoundary([&] {
        const auto a = StringElements(CheckArgumentArray(in, 4, kTexts4), 4);
        const Bstr& user = a[0];
        const Bstr& workstation = a[1];
        std::uint32_t version[2] = {};
        for (int i = 0; i < 2; ++i) {
            Variant number;
            CheckServerResult(Platform::ChangeType(number, Variant(a[2 + i]), Platform::VT_I4));
            version[i] = static_cast<std::uint32_t>(number.I4());
        }
        // The user must be the desktop's own account.
        const std::string* account = RemoteLink::CurrentCallerAccount();
        if (!account || account->empty() || !SameNoCase(user.View(), Bstr::FromUtf8(*account).View())) {
            refused = Platform::E_ACCESSDENIED;
            return;
        }
        // Nobody takes over another workstation's phone: where the channel knows the
        // desktop's workstation by name, the one named must be it.
        if (!WorkstationIsCallers(workstation)) {
            refused = Platform::E_ACCESSDENIED;
            return;
        }
        if (!locus_ || !manager_) ThrowAssertion("m_spLocus");

        Bstr sid;
        ComPtr<ILmTerminalInfo> terminal;
        const HRESULT found = locus_->get_TerminalInfoByWorkstation(workstation, terminal.Put());
        if (Platform::SUCCEEDED(found) && terminal) {
            Bstr number;
            CheckServerResult(terminal->get_DialableNumber(&number));
            ComPtr<ILmUserInfo> info;
            CheckServerResult(locus_->get_UserInfoByLogonName(user, info.Put()));
            if (!info) ThrowAssertion("spUserInfo.p");
            CheckServerResult(info->get_SID(&sid));
            LM_USER_TERMINAL_TYPES type = LM_TERMINAL_STATIC;
            CheckServerResult(info->get_TerminalType(&type));
            if (type != LM_TERMINAL_STATIC) {
                ComPtr<ILmTerminalInfo> current;
                if (Platform::SUCCEEDED(info->get_Terminal(current.Put()))) {
                    bool logOn = !current;
                    if (current) {
                        Bstr currentNumber;
                        logOn = Platform::SUCCEEDED(current->get_DialableNumber(&currentNumber)) &&
                                currentNumber.View() != number.View();
                    }
                    if (logOn) CheckServerResult(locus_->LogonUser(sid, number));
                }
            }
        } else if (found == LME_OBJECT_NOT_FOUND) {
            WarnNoTerminal(workstation);
        } else if (Platform::FAILED(found)) {
            ThrowServerError(found);
        }

        LineGateConnectParams params;
        params.manager = manager_;
        params.user = user;
        params.workstation = workstation;
        params.versionHigh = version[0];
        params.versionLow = version[1];
        params.locus = locus_;
        params.userSid = sid;
        params.logOff = true;
        params.caller = CDesktopCaller::Current();
        auto wrapper = CWrapperLineGate::Make(std::move(params));
        ComPtr<Platform::IDispatch> dispatch;
        wrapper->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
        if (!dispatch) ThrowAssertion("spDispLineGate");
        if (out) *out = Variant(dispatch.Get());
    });
    if (Platform::FAILED(hr)) return hr;
    return Platform::FAILED(refused) ? Refuse(refused) : Platform::S_OK;
}

} // namespace KELvo::DeskGate
