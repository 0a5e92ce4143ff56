/*
 * Gives a client the conference collection of one user. The constructor creates the property
 * manager, task scheduler and locator once, and get_Conferences uses them on each call: it opens
 * the conference group, looks up the user, and hands both on to a new collection. Failures inside
 * are raised as exceptions and reach the client as the HRESULT of ComBoundary.
 */
#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBook.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/ConferenceCollection.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBookEvents.h"
#include "Components/ProfileStoreDataLayers/MeetingBook/MeetingBookMessages.h"
#include "Platform/Com/ClassRegistry.h"

namespace KELvo::Conferences {

namespace {

constexpr Platform::DWORD kComponentContext = Platform::CLSCTX_INPROC_SERVER | Platform::CLSCTX_INPROC_HANDLER |
                                              Platform::CLSCTX_LOCAL_SERVER | Platform::CLSCTX_REMOTE_SERVER;

template <class Itf>
ComPtr<Itf> CreateComponent(const Platform::CLSID& clsid, std::string_view name)
{
    ComPtr<Itf> component;
    HRESULT hr = Platform::CoCreateInstance(clsid, nullptr, kComponentContext, Itf::iid, component.PutVoid());
    if (Platform::FAILED(hr)) {
        // The event is written before the exception leaves. ReportComponentFailure is noexcept, so
        // a problem with the log cannot replace the creation failure.
        ReportComponentFailure(static_cast<std::uint32_t>(MSG_MB_COMPONENT_CREATE_FAILED), name, hr);
        ThrowComErrorInfo(hr);
    }
    return component;
}

// The locator's view of the user: empty when it does not know the user.
ConferenceUser LookUpUser(ILocationManager* locator, const Bstr& userId)
{
    ConferenceUser user{std::u16string(userId.View()), {}, {}};
    // The system user is returned with its id alone, without asking the locator.
    if (user.IsSystem()) return user;
    ComPtr<ILmUserInfo> info;
    HRESULT hr = locator->get_UserInfo(userId, info.Put());
    // An unknown user is no error: the id is kept and the display name and voice mail stay empty.
    // Other failures are raised.
    if (hr == LME_OBJECT_NOT_FOUND) return user;
    if (Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    Bstr name, voiceMail;
    if (hr = info->get_DisplayName(&name); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    if (hr = info->get_VoiceMail(&voiceMail); Platform::FAILED(hr)) ThrowComErrorInfo(hr);
    user.displayName = name.View();
    user.voiceMail = voiceMail.View();
    return user;
}

} // namespace

CMeetingBook::CMeetingBook()
{
    // In this order; a failure leaves nothing made behind.
    m_properties = CreateComponent<IPropertyManager>(CLSID_PropertiesManager, kPropertyManagerComponent);
    // If this or the next creation throws, the references already assigned are released with the
    // members.
    m_tasks = CreateComponent<IScheduledTasks>(CLSID_TaskScheduler, kTaskSchedulerComponent);
    m_locator = CreateComponent<ILocationManager>(CLSID_LocationManager, kLocatorComponent);
}

HRESULT CMeetingBook::get_Conferences(const Bstr& bstrAdUserGuid, _IConferenceCollection** pVal)
{
    // An empty id would name no member record but the whole conference folder.
    if (bstrAdUserGuid.Empty() || !pVal) return Platform::E_INVALIDARG;
    *pVal = nullptr;
    // The user id is checked before this point, and *pVal is already null, so a failure inside
    // leaves the client no stale pointer.
    return Platform::ComBoundary([&] {
        ComPtr<IPropertyGroup> group;
        if (HRESULT hr = m_properties->GetPropertyGroup(Bstr(kConferencesGroup), group.Put()); Platform::FAILED(hr))
            ThrowComErrorInfo(hr);
        ConferenceUser user = LookUpUser(m_locator.Get(), bstrAdUserGuid);
        // The time source is left empty, so ConferenceServices::Now uses the machine's clock. The
        // shared pointer lets the services outlive this call for as long as the collection keeps
        // them.
        auto services = std::make_shared<ConferenceServices>(ConferenceServices{group, m_tasks, {}});
        *pVal = CConferenceCollection::Make(std::move(services), std::move(user)).Detach();
    });
}

HRESULT CMeetingBook::InterfaceSupportsErrorInfo(Platform::REFIID riid)
{
    // S_OK is given for IMeetingBook alone; IDispatch gets S_FALSE.
    return riid == IMeetingBook::iid ? Platform::S_OK : Platform::S_FALSE;
}

} // namespace KELvo::Conferences
