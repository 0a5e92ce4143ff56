/*
 * Gives desktops access to property groups and to notices of their changes. The manager looks up
 * or opens a group for the calling account and hands out a wrapper whose InvokeMethod forwards
 * reads, writes and batch calls. For changes it hands out a subscription object, which contacts
 * the database only when a desktop first advises it. A reported change then travels from the
 * notification sink through HandlePropertyChange to the advised desktops. The owner must be
 * cleared from the notification sink before the subscription object's members go, because the
 * database may still hold that sink.
 */
#include "Components/DeskGate/WrapperProfileStore.h"

#include "Components/ClientServer/RemoteLink/CallerAccount.h"
#include "Platform/Com/ClassRegistry.h"

#include <new>

namespace KELvo::DeskGate {

namespace {

// Shared by GetPropertyValue and PutPropertyValue, which both take three elements; the 3 in the
// last text has to match the count passed along with it.
constexpr ArrayCheckTexts kThreeTexts{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                      "(sa.upper_bound() - sa.low_bound() + 1) == 3"};
constexpr ArrayCheckTexts kEraseTexts{"varArgs.vt & VT_ARRAY", "varArgs.parray->rgsabound[0].cElements != 0",
                                      "sa.GetSize() == 2"};

// Clears the thread's error information before refusing, so that a description left by an earlier
// call is not taken for the reason of this one.
HRESULT Refuse(HRESULT hr) noexcept
{
    Platform::SetErrorInfo(0, nullptr);
    return hr;
}

// The elements at 0..count-1 of an array of VARIANTs, unconverted.
std::vector<Variant> VariantElements(const SafeArray& array, std::size_t count)
{
    // Only an array declared as VARIANTs is accepted, because each element is read straight into a
    // Variant; an array of plain strings is refused with E_INVALIDARG.
    if (array.ElementType() != Platform::VT_VARIANT) ThrowServerError(Platform::E_INVALIDARG);
    std::vector<Variant> out;
    for (std::size_t i = 0; i < count; ++i) {
        Variant v;
        CheckServerResult(array.Get({static_cast<Platform::LONG>(i)}, &v));
        out.push_back(std::move(v));
    }
    return out;
}

// Converts into a new value and leaves the source as it is; a value that cannot be converted is
// raised as a failure.
Variant Converted(const Variant& v, Platform::VARTYPE vt)
{
    Variant out;
    CheckServerResult(Platform::ChangeType(out, v, vt));
    return out;
}

} // namespace

HRESULT CWrapperProfileStoreGroup::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    // The position of a name here is its case number below, with AbortBatch, at 5, handled by the
    // default branch. A new name therefore needs its own case, or it would abort the batch.
    const int which = SelectMethod(name, {u"GetPropertyValue", u"PutPropertyValue", u"EraseProperty", u"BeginBatch",
                                          u"EndBatch", u"AbortBatch"});
    if (which < 0) return NoSuchMethod();
    if (!group_) return Refuse(Platform::E_INVALIDARG);
    return Platform::ComBoundary([&] {
        switch (which) {
        case 0: {
            // The elements are the read mode, the folder and the property name, in this order; the
            // write below has no mode and starts with the folder.
            const auto e = VariantElements(CheckArgumentArray(in, 3, kThreeTexts), 3);
            const Variant mode = Converted(e[0], Platform::VT_I4);
            const Variant folder = Converted(e[1], Platform::VT_BSTR);
            const Variant property = Converted(e[2], Platform::VT_BSTR);
            Variant value;
            CheckServerResult(group_->GetPropertyValue(static_cast<tagREAD_MODES>(mode.I4()), folder.Str(), property.Str(), &value));
            if (out) *out = std::move(value);
            break;
        }
        case 1: {
            const auto e = VariantElements(CheckArgumentArray(in, 3, kThreeTexts), 3);
            const Variant folder = Converted(e[0], Platform::VT_BSTR);
            const Variant property = Converted(e[1], Platform::VT_BSTR);
            // The third element is passed on unconverted, so the property is offered to the
            // database with the type the desktop sent.
            CheckServerResult(group_->PutPropertyValue(folder.Str(), property.Str(), e[2]));
            break;
        }
        case 2: {
            const auto e = StringElements(CheckArgumentArray(in, 2, kEraseTexts), 2);
            CheckServerResult(group_->EraseProperty(e[0], e[1]));
            break;
        }
        case 3: CheckServerResult(group_->BeginBatch()); break;
        case 4: CheckServerResult(group_->EndBatch()); break;
        default: CheckServerResult(group_->AbortBatch()); break;
        }
    });
}

HRESULT CPropertyNotificationSink::OnPropertyChange(const Bstr& group, const Bstr& folder, const Bstr& name,
                                                    const Variant& value)
{
    // The lock is shared, so several changes can be delivered at once, and it stays held through
    // the owner's handler so that the owner cannot finish its destruction in the middle of one.
    std::shared_lock guard(ownerLock_);
    if (!owner_) return Platform::E_FAIL;
    return owner_->HandlePropertyChange(group, folder, name, value);
}

void CPropertyNotificationSink::ClearOwner() noexcept
{
    // Exclusive ownership is granted only after the deliveries in progress have released their
    // shared locks; later ones find a null owner.
    std::unique_lock guard(ownerLock_);
    owner_ = nullptr;
}

CWrapperProfileStoreSink::CWrapperProfileStoreSink(ComPtr<IPropertyNotificationManager> notifications, Bstr group,
                                                   CDesktopCaller caller)
    : notifications_(std::move(notifications)), group_(std::move(group)), caller_(std::move(caller))
{
    SetEventOwner(this);
}

CWrapperProfileStoreSink::~CWrapperProfileStoreSink()
{
    // No change reaches this object from here on, not even one being delivered now.
    if (notificationSink_) notificationSink_->ClearOwner();
    notifications_ = nullptr;
    cookie_ = nullptr; // ends the database subscription
    notificationSink_ = nullptr;
    events_.Clear();
}

HRESULT CWrapperProfileStoreSink::InvokeMethod(const Bstr&, const Variant*, Variant*)
{
    // The object offers no methods of its own; it serves desktops through its event point alone.
    return NoSuchMethod();
}

bool CWrapperProfileStoreSink::Subscribed()
{
    std::lock_guard guard(adviseLock_);
    return cookie_ != nullptr;
}

HRESULT CWrapperProfileStoreSink::AdviseSink(Platform::IUnknown* sink, Platform::DWORD* cookie)
{
    std::lock_guard guard(adviseLock_);
    // Made once and kept even when the subscription below fails, so a later advise reuses it.
    if (!notificationSink_) {
        const HRESULT hr = Platform::ComBoundary([&] { notificationSink_ = CPropertyNotificationSink::Make(this); });
        if (Platform::FAILED(hr)) return hr;
    }
    // The desktop's sink is added before the database is asked, so a change reported as soon as
    // the subscription exists already finds it. The price is that a failed subscription has to
    // take the sink out again.
    const HRESULT added = events_.Add(sink, cookie);
    if (Platform::FAILED(added)) return added;
    // Only an advise that finds no subscription asks the database. A second desktop sink just
    // joins the event point and shares the existing one.
    if (!cookie_) {
        ComPtr<Platform::IUnknown> subscription;
        // The database's own answer, with its own error information.
        HRESULT hr = Platform::E_FAIL;
        if (notifications_) {
            // Two results are kept apart: ran tells whether the call could be made as the caller,
            // hr what the database answered. A failure of the first replaces the second.
            const HRESULT ran = Platform::ComBoundary([&] {
                caller_.Run([&] {
                    hr = notifications_->AdviseOne(static_cast<IPropertyNotification*>(notificationSink_.Get()), group_,
                                                   Platform::VARIANT_TRUE, subscription.Put());
                });
            });
            if (Platform::FAILED(ran)) hr = ran;
        }
        // Success without a subscription object is treated as failure, since cookie_ is the only
        // record that a subscription is held.
        if (Platform::SUCCEEDED(hr) && !subscription) hr = Platform::E_FAIL;
        if (Platform::FAILED(hr)) {
            events_.Remove(*cookie);
            *cookie = 0;
            return hr;
        }
        cookie_ = std::move(subscription);
    }
    return Platform::S_OK;
}

HRESULT CWrapperProfileStoreSink::UnadviseSink(Platform::DWORD cookie)
{
    // Only the desktop's sink goes. The database subscription stays until this object is
    // destroyed, even with no sinks left, and the next advise uses it again.
    return events_.Remove(cookie) ? Platform::S_OK : Platform::CONNECT_E_NOCONNECTION;
}

HRESULT CWrapperProfileStoreSink::HandlePropertyChange(const Bstr& group, const Bstr& folder, const Bstr& name,
                                                       const Variant& value) noexcept
{
    if (group.View() != group_.View()) return Platform::S_OK;
    try {
        // Desktops receive four elements: group, folder, name and value. One that cannot be stored
        // is replaced by an error value, so the positions of the others hold.
        SafeArray data(Platform::VT_VARIANT, 4, 0);
        const Variant elements[] = {Variant(group), Variant(folder), Variant(name), value};
        for (Platform::LONG i = 0; i < 4; ++i)
            if (Platform::FAILED(data.Put({i}, elements[i]))) data.Put({i}, Variant::Error(Platform::E_OUTOFMEMORY));
        events_.Raise(static_cast<IKelvoRemoteObject*>(this), u"OnPropertyChange", Variant::FromArray(std::move(data)));
    } catch (...) {
        // The change is dropped: nothing crosses the database's call.
    }
    return Platform::S_OK;
}

CWrapperProfileStoreManager::~CWrapperProfileStoreManager()
{
    manager_ = nullptr;
    notifications_ = nullptr;
    groups_.clear();
}

void CWrapperProfileStoreManager::Init()
{
    CheckServerResult(Platform::CoCreateInstance(CLSID_PropertiesManager, nullptr, kServerContext,
                                                 Platform::IidOf<IPropertyManager>(), manager_.PutVoid()));
    if (!manager_) ThrowAssertion("m_spProfileStoreManager.p");
    // The result needs no check of its own: without the interface the pointer stays null, and the
    // test below raises that.
    manager_->QueryInterface(Platform::IidOf<IPropertyNotificationManager>(), notifications_.PutVoid());
    if (!notifications_) ThrowAssertion("m_spProfileStoreNotification.p");
}

HRESULT CWrapperProfileStoreManager::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    const int which = SelectMethod(name, {u"GetPropertyGroup", u"AdviseOne"});
    if (which < 0) return NoSuchMethod();
    if (which == 0) {
        if (!manager_) return Refuse(Platform::E_FAIL);
        if (!in || in->Type() != Platform::VT_BSTR) return Refuse(Platform::E_INVALIDARG);
        return Platform::ComBoundary([&] {
            const Bstr& group = in->Str();
            const std::string account = RemoteLink::CallingAccountName();
            std::lock_guard guard(lock_);
            // Both parts of the key are compared exactly. If OFFICE\anna opens "Rules" and then
            // "rules", two group objects are kept; a second request for "Rules" gets the first
            // object again.
            for (const auto& entry : groups_)
                if (entry.account == account && entry.name == group.View()) {
                    if (out) *out = Variant(entry.group.Get());
                    return;
                }
            ComPtr<IPropertyGroup> opened;
            // Opened under the lock, so two simultaneous requests cannot both add an entry for the
            // same key. A failure leaves by exception before anything is stored, and the next
            // request asks the database afresh.
            CheckServerResult(manager_->GetPropertyGroup(group, opened.Put()));
            if (!opened) ThrowServerError(Platform::E_FAIL);
            auto wrapper = CWrapperProfileStoreGroup::Make(std::move(opened));
            ComPtr<Platform::IDispatch> dispatch;
            wrapper->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
            if (!dispatch) ThrowAssertion("spDispGroup.p");
            groups_.push_back({account, std::u16string(group.View()), dispatch});
            if (out) *out = Variant(dispatch.Get());
        });
    }
    if (!notifications_) return Refuse(Platform::E_FAIL);
    if (!in || in->Type() != Platform::VT_BSTR || in->Str().View().empty()) return Refuse(Platform::E_INVALIDARG);
    return Platform::ComBoundary([&] {
        // A new object for each request, never cached. The caller is captured now because the
        // database is asked only later, on the first advise, and must then be asked as this
        // desktop.
        auto sink = CWrapperProfileStoreSink::Make(notifications_, in->Str(), CDesktopCaller::Current());
        ComPtr<Platform::IDispatch> dispatch;
        sink->QueryInterface(Platform::IID_IDispatch, dispatch.PutVoid());
        if (!dispatch) ThrowAssertion("spDispSink.p");
        if (out) *out = Variant(dispatch.Get());
    });
}

} // namespace KELvo::DeskGate
