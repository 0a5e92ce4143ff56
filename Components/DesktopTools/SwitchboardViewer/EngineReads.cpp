#include "Components/DesktopTools/SwitchboardViewer/EngineReads.h"

#include "Platform/Com/Bstr.h"

namespace KELvo::SwitchboardViewer {

using Platform::Bstr;
using Platform::HRESULT;

namespace {

QString Q(const Bstr& text) { return QString::fromStdU16String(std::u16string(text.View())); }

template <class Object>
QString GuidOf(Object* object)
{
    Bstr guid;
    if (object) (void)object->get_Guid(&guid);
    return Q(guid);
}

} // namespace

QString GuidText(ISwitchboardCall* call) { return GuidOf(call); }
QString GuidText(ISwitchboardCallHub* hub) { return GuidOf(hub); }

QString NameText(ISwitchboardLine* line)
{
    Bstr name;
    if (line) (void)line->get_Name(&name);
    return Q(name);
}

CallList CallsOfLine(ISwitchboardPrivateLine* line)
{
    CallList found;
    Platform::ComPtr<ISwitchboardCalls> calls;
    std::int32_t count = 0;
    if (!line || Platform::FAILED(line->get_Calls(calls.Put())) || !calls || Platform::FAILED(calls->get_Count(&count)))
        return found;
    for (std::int32_t i = 0; i < count; ++i) {
        Platform::ComPtr<ISwitchboardCall> call;
        Bstr guid;
        if (Platform::FAILED(calls->get_Item(i, call.Put())) || !call || Platform::FAILED(call->get_Guid(&guid))) continue;
        found.emplace_back(Q(guid), call);
    }
    return found;
}

CallList CallsOfLineOf(ISwitchboardCall* call)
{
    Platform::ComPtr<ISwitchboardLine> parent;
    Platform::ComPtr<ISwitchboardPrivateLine> line;
    if (!call || Platform::FAILED(call->get_Parent(parent.Put())) || !parent ||
        Platform::FAILED(parent->QueryInterface(ISwitchboardPrivateLine::iid, line.PutVoid())))
        return {};
    return CallsOfLine(line.Get());
}

HRESULT ReadCallInfo(ISwitchboardCall* call, SwitchboardCallInfo& info)
{
    HRESULT hr = call->get_Info(&info);
    if (hr != Platform::E_NOTIMPL) return hr;
    info = SwitchboardCallInfo{};
    hr = Platform::S_OK;
    const auto read = [&](auto&& get) {
        if (Platform::SUCCEEDED(hr)) hr = get();
    };
    read([&] { return call->get_Parent(info.pParent.Put()); });
    read([&] { return call->get_Guid(&info.strGuid); });
    read([&] { return call->get_CreatorGuid(&info.strCreatorGuid); });
    read([&] { return call->get_Comment(&info.strComment); });
    read([&] { return call->get_Origin(&info.lOrigin); });
    read([&] { return call->get_Duration(&info.lDuration); });
    read([&] { return call->get_RelatedCall(info.pRelatedCall.Put()); });
    read([&] { return call->get_CountryCode(&info.lCountryCode); });
    const std::pair<SwitchboardPartyType, std::pair<Bstr*, Bstr*>> parties[] = {
        {SwitchboardPartyType_This, {&info.strThisID, &info.strThisIDName}},
        {SwitchboardPartyType_Caller, {&info.strCallerID, &info.strCallerIDName}},
        {SwitchboardPartyType_Called, {&info.strCalledID, &info.strCalledIDName}},
        {SwitchboardPartyType_Connected, {&info.strConnectedID, &info.strConnectedIDName}},
        {SwitchboardPartyType_Redirection, {&info.strRedirectionID, &info.strRedirectionIDName}},
        {SwitchboardPartyType_Redirecting, {&info.strRedirectingID, &info.strRedirectingIDName}},
    };
    for (const auto& party : parties) {
        read([&] { return call->get_PartyID(party.first, party.second.first); });
        read([&] { return call->get_PartyIDName(party.first, party.second.second); });
    }
    read([&] { return call->get_CallHub(info.pCallHub.Put()); });
    read([&] { return call->get_CallHubID(&info.lCallHubID); });
    read([&] { return call->get_State(&info.State); });
    read([&] { return call->get_Operations(&info.lOperations); });
    read([&] { return call->get_IsMute(&info.bMute); });
    read([&] { return call->get_Treatment(&info.Treatment); });
    read([&] { return call->get_MediaType(&info.MediaType); });
    read([&] { return call->get_AppSpecific(&info.lAppSpecific); });
    read([&] { return call->get_Data(&info.strData); });
    return hr;
}

} // namespace KELvo::SwitchboardViewer
