#include "Components/ServiceBlocks/Users/ProfileBlocks.h"

#include "Platform/Com/ClassRegistry.h"

#include <vector>

namespace KELvo::Profile {

namespace {

constexpr char16_t kApplicationName[] = u"KELvo User Service Blocks";
// The fields GetUserInfo asks of the line's owner.
constexpr std::int32_t kOwnerFields = static_cast<std::int32_t>(0x8000061Fu);

// A text parameter: a failed read or conversion ends the run with its code, without error
// information.
#define KELVO_READ_TEXT(bag, name, out)                                                                                \
    if (HRESULT hr_ = ReadWideParam(bag, name, out); Platform::FAILED(hr_)) return hr_

ComPtr<IPropertyGroup> GroupOf(IPropertyManager* manager, const Bstr& user)
{
    ComPtr<IPropertyGroup> group;
    Check(manager->GetPropertyGroup(user, group.Put()));
    return group;
}

// The value stored under the folder and the name; a failed read leaves it empty.
Variant ReadValue(IPropertyManager* manager, const Bstr& user, const Bstr& folder, const Bstr& name)
{
    Variant value;
    if (Platform::FAILED(GroupOf(manager, user)->GetPropertyValue(RM_READ, folder, name, &value))) value.Clear();
    return value;
}

} // namespace

ComPtr<IPropertyManager> MakePropertyManager()
{
    ComPtr<IPropertyManager> manager;
    Check(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, Platform::CLSCTX_SERVER, IID_IPropertyManager,
                                     manager.PutVoid()));
    return manager;
}

std::int32_t CGetUserPropRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    Bstr user, folder, property;
    KELVO_READ_TEXT(params, u"User", user);
    KELVO_READ_TEXT(params, u"Folder", folder);
    KELVO_READ_TEXT(params, u"Property", property);
    if (property.View().empty()) property = TheBlock().property;
    const Variant value = ReadValue(TheBlock().held.Get(), user, folder, property);
    PutByName(params, Bstr(u"ReturnValue"), value);
    return value.IsEmpty() ? 1 : 0;
}

std::int32_t CLocateRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    Bstr user, folder, property;
    KELVO_READ_TEXT(params, u"User", user);
    KELVO_READ_TEXT(params, u"Folder", folder);
    KELVO_READ_TEXT(params, u"Property", property);
    PutByName(params, Bstr(u"ReturnValue"), ReadValue(TheBlock().held.Get(), user, folder, property));
    return 0;
}

std::int32_t CStoreUserPropRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    Bstr user, folder;
    KELVO_READ_TEXT(params, u"User", user);
    KELVO_READ_TEXT(params, u"Folder", folder);
    Variant value;
    Check(FetchParam(params, u"Value", value));
    if (value.IsEmpty()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - v.vt != VT_EMPTY");
    Check(GroupOf(TheBlock().held.Get(), user)->PutPropertyValue(folder, TheBlock().property, value));
    return 0;
}

std::int32_t CGetUserSetting::LoadConfig(IConfigObjectReader* reader)
{
    ReadString(reader, u"Property", kRequired, property);
    ComPtr<IConfiguration> configuration;
    Check(Platform::CoCreateInstance(CLSID_Configuration, nullptr, Platform::CLSCTX_ALL, IID_IConfiguration,
                                     configuration.PutVoid()));
    ComPtr<IConfigConnection> connection;
    Check(configuration->get_Connection(0, Bstr(kApplicationName), connection.Put()));
    held = connection;
    return 1;
}

std::int32_t CGetUserSettingRun::Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*)
{
    Bstr path;
    KELVO_READ_TEXT(params, u"User", path);
    ComPtr<IConfigObject> current;
    if (Platform::FAILED(TheBlock().held->get_RootObject(current.Put())) || !current)
        ThrowComError(Platform::E_UNEXPECTED);
    // Segments are separated by either slash; empty ones (doubled separators) are skipped.
    std::vector<std::u16string> segments(1);
    for (char16_t c : path.View()) {
        if (c == u'\\' || c == u'/') segments.emplace_back();
        else segments.back() += c;
    }
    for (const std::u16string& segment : segments) {
        if (segment.empty()) continue;
        Variant value;
        const HRESULT hr = current->get_Property(Bstr(segment), &value);
        if (hr == kConfigPropertyMissing) ThrowComError(kConfigPropertyMissing);
        if (Platform::FAILED(hr)) ThrowComError(Platform::E_FAIL);
        if (value.Type() != Platform::VT_DISPATCH || !value.Dispatch()) ThrowComError(Platform::E_UNEXPECTED);
        ComPtr<IConfigObject> next;
        Check(value.Dispatch()->QueryInterface(IID_IConfigObject, next.PutVoid()));
        current = next;
    }
    Variant value;
    Check(current->get_Property(TheBlock().property, &value));
    Platform::VARTYPE widened = value.Type();
    if (widened == Platform::VT_I2 || widened == Platform::VT_I1) widened = Platform::VT_I4;
    else if (widened == Platform::VT_UI1 || widened == Platform::VT_UI2) widened = Platform::VT_UI4;
    if (widened != value.Type()) {
        Variant converted;
        Check(Platform::ChangeType(converted, value, widened));
        value = converted;
    }
    PutByName(params, Bstr(u"ReturnValue"), value);
    return 0;
}

std::int32_t CGetUserInfo::LoadConfig(IConfigObjectReader*)
{
    ComPtr<ILocationManagerLocalFactory> factory;
    Check(Platform::CoCreateInstance(CLSID_LocationManagerLocalFactory, nullptr, Platform::CLSCTX_ALL,
                                     IID_ILocationManagerLocalFactory, factory.PutVoid()));
    ComPtr<ILocationManager> locator;
    Check(factory->get_Locus(locator.Put()));
    held = locator;
    return 1;
}

std::int32_t CGetUserInfoRun::Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*)
{
    ComPtr<Tel::ITCallInfo> call;
    Variant given;
    Check(FetchParam(params, u"Call", given));
    if (!given.IsEmpty()) {
        Variant object;
        Check(Platform::ChangeType(object, given, Platform::VT_UNKNOWN));
        if (!object.Unknown()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - vCallID.punkVal!=NULL");
        Check(object.Unknown()->QueryInterface(Tel::ITCallInfo::iid, call.PutVoid()));
    } else {
        ComPtr<ITAPIContext> context = GetTAPIContext(session);
        Check(context->get_Call(call.Put()));
    }
    if (!call) return 1;

    std::int32_t callId = 0;
    Check(call->get_CallInfoLong(Tel::CIL_CALLID, &callId));
    ComPtr<Tel::ITAddress> address;
    Check(call->get_Address(address.Put()));
    Bstr line;
    Check(address->get_AddressName(&line));

    bool brief = false;
    {
        Variant value;
        Variant number;
        if (Platform::SUCCEEDED(FetchParam(params, u"BriefInfo", value)) && !value.IsEmpty() &&
            Platform::SUCCEEDED(Platform::ChangeType(number, value, Platform::VT_I4)))
            brief = number.I4() != 0;
    }

    ILocationManager* locator = TheBlock().held.Get();
    LmUserInfo owner;
    const HRESULT answered = locator->_GetOwnerInfo(line, kOwnerFields, &owner);
    // The locator tells a line without owner by not finding the owner: no owner, branch 1.
    if (answered == LME_OBJECT_NOT_FOUND) return 1;
    Check(answered);
    if (owner.strUserId.View().empty()) return 1;
    const struct {
        const char16_t* name;
        const Bstr& field;
    } fields[] = {{u"UserID", owner.strUserId},
                  {u"UserActiveDirectoryGUID", owner.strAdGuid},
                  {u"UserDisplayName", owner.strDisplayName},
                  {u"PAAPhoneNumber", owner.strDialableAddress},
                  {u"PAAAdminPhoneNumber", owner.strPersonalAttendantAdmin},
                  {u"MailBox", owner.strMailbox}};
    for (const auto& f : fields) {
        try {
            PutByName(params, Bstr(f.name), Variant(f.field));
        } catch (...) {
        }
    }
    if (!brief) {
        ComPtr<ILmUserInfo> info;
        Check(locator->get_UserInfo(owner.strUserId, info.Put()));
        ComPtr<ILmLineInfo> phoneset;
        Bstr number;
        Variant where;
        if (Platform::SUCCEEDED(info->get_CurrentPhoneset(phoneset.Put())) && phoneset &&
            Platform::SUCCEEDED(phoneset->get_DialableNumber(&number)))
            where = Variant(number);
        try {
            PutByName(params, Bstr(u"CurrentLocationPhoneNumber"), where);
        } catch (...) {
        }
    }
    return answered == Platform::S_OK ? 0 : 1;
}

} // namespace KELvo::Profile
