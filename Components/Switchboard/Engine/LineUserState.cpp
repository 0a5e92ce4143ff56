// Do-not-disturb and message waiting: the line mirrors two boolean properties of its user,
// writes them through the engine's property manager and learns every change, its own
// included, from the property manager's report.
//
// The property manager and the user locator are asked with no line lock held: a report
// may come back on another thread while a write is still in the manager, and it must be
// able to take the line lock. The fields are applied under the line lock.
#include "Components/Switchboard/Engine/LineBase.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Switchboard/Engine/VirtualPBX.h"
#include "Platform/Com/Variant.h"

namespace KELvo {

using Platform::Bstr;
using Platform::Variant;

// ---- The property manager's sink ----

class CUserPropertySink final : public Platform::ComObject<CUserPropertySink, IPropertyNotification> {
public:
    static constexpr bool aggregatable = false;
    explicit CUserPropertySink(CLineBase* line) : line_(line) {}

    // The report runs under the sink's lock, so the line cannot go while it is in it; the
    // line detaches with no lock of its own held.
    HRESULT OnPropertyChange(const Bstr& group, const Bstr& folder, const Bstr& name, const Variant& value) override
    {
        std::lock_guard lock(lock_);
        if (!line_) return Platform::S_OK;
        return line_->UserPropertyChanged(group, folder, name, value);
    }
    void Detach()
    {
        std::lock_guard lock(lock_);
        line_ = nullptr;
    }

private:
    std::mutex lock_;
    CLineBase* line_;
};

CUserPropertyLink::CUserPropertyLink() = default;

CUserPropertyLink::~CUserPropertyLink() { Detach(); }

ComPtr<IPropertyNotification> CUserPropertyLink::Sink(CLineBase* line)
{
    std::lock_guard lock(lock_);
    if (!sink_) sink_ = CUserPropertySink::Make(line);
    return ComPtr<IPropertyNotification>(sink_.Get());
}

void CUserPropertyLink::Detach()
{
    ComPtr<CUserPropertySink> sink;
    {
        std::lock_guard lock(lock_);
        sink = std::move(sink_);
    }
    if (sink) sink->Detach();
}

namespace {

// The group names and the value names compare exactly; a null string is an empty one.
bool SameText(const Bstr& a, const Bstr& b) { return a.View() == b.View(); }

Platform::VARIANT_BOOL ToBool(const Variant& value)
{
    Variant converted;
    if (HRESULT hr = Platform::ChangeType(converted, value, Platform::VT_BOOL); Platform::FAILED(hr))
        ThrowComErrorInfo(hr);
    return converted.Bool() ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
}

ComPtr<IPropertyGroup> OpenGroup(IPropertyManager* manager, const Bstr& user)
{
    ComPtr<IPropertyGroup> group;
    CheckComResult(manager->GetPropertyGroup(user, group.Put()));
    if (!group) ThrowComError(Platform::E_UNEXPECTED);
    return group;
}

Platform::VARIANT_BOOL ReadBool(IPropertyGroup* group, const char16_t* name)
{
    Variant value;
    CheckComResult(group->GetPropertyValue(RM_READ, Bstr(u""), Bstr(name), &value));
    return ToBool(value);
}

} // namespace

// ---- Write ----

void CLineBase::WriteUserProperty(std::int32_t operation, const char16_t* name, Platform::VARIANT_BOOL value)
{
    if (!(operations_ & operation)) ThrowComErrorMessage(SWITCHBOARD_E_OPERATION_UNAVAILABLE);
    CVirtualPBX* engine = CheckAttached();
    ComPtr<IPropertyManager> manager = engine->PropertyManager();
    Bstr user;
    {
        std::lock_guard lock(lock_);
        if (stopping_ || !manager) ThrowComError(Platform::E_UNEXPECTED);
        user = user_;
    }
    // The field changes when the manager reports the write; a begun batch is not aborted
    // on a failure, as the manager ends it with the group.
    ComPtr<IPropertyGroup> group = OpenGroup(manager.Get(), user);
    CheckComResult(group->BeginBatch());
    if (ReadBool(group.Get(), name) != value) {
        Variant written;
        written.SetBool(value != Platform::VARIANT_FALSE);
        CheckComResult(group->PutPropertyValue(Bstr(u""), Bstr(name), written));
    }
    CheckComResult(group->EndBatch());
}

HRESULT CLineBase::put_DoNotDisturb(Platform::VARIANT_BOOL newVal)
{
    return Platform::ComBoundary([&] {
        WriteUserProperty(SwitchboardLineOperation_DoNotDisturb, kDndModeProperty, newVal);
    });
}

HRESULT CLineBase::put_MessageWaiting(Platform::VARIANT_BOOL newVal)
{
    return Platform::ComBoundary([&] {
        WriteUserProperty(SwitchboardLineOperation_MessageWaiting, kMessageWaitingProperty, newVal);
    });
}

// ---- Change ----

void CLineBase::ApplyMessageWaitingLocked(Platform::VARIANT_BOOL value)
{
    if (value == messageWaiting_) return;
    messageWaiting_ = value;
    privateEvents_.Raise(&ISwitchboardLinePrivateEventNotification::OnMessageWaitingChanged, value);
}

void CLineBase::ApplyDoNotDisturbLocked(Platform::VARIANT_BOOL value)
{
    if (value == doNotDisturb_) return;
    doNotDisturb_ = value;
    RaiseBoth(&ISwitchboardLineEventNotification::OnDoNotDisturbChanged, value);
}

HRESULT CLineBase::UserPropertyChanged(const Bstr& group, const Bstr& folder, const Bstr& name, const Variant& value)
{
    return Platform::ComBoundary([&] {
        std::lock_guard lock(lock_);
        if (!SameText(group, user_) || folder.IsNull() || name.IsNull() || !folder.Empty()) return;
        if (name.View() == kMessageWaitingProperty) {
            ApplyMessageWaitingLocked(ToBool(value));
            userProperties_.messageWaitingReported = true;
        } else if (name.View() == kDndModeProperty) {
            ApplyDoNotDisturbLocked(ToBool(value));
            userProperties_.dndReported = true;
        }
    });
}

// ---- Bind ----

void CLineBase::BindUserProperties(const Bstr& given)
{
    CVirtualPBX* engine = Engine();
    if (!engine) return;
    Bstr user = given;
    if (user.IsNull()) {
        const Bstr name = NameCopy();
        if (ComPtr<ILocationManager> locator = engine->LocationManager()) {
            ComPtr<ILmUserInfo> owner;
            if (Platform::SUCCEEDED(locator->get_OwnerInfo(name, owner.Put())) && owner)
                CheckComResult(owner->get_UserId(&user));
        }
        // A line without an owner keeps its own group, under its name.
        if (user.Empty()) user = name;
    }
    std::uint64_t binding;
    {
        std::lock_guard lock(lock_);
        if (SameText(user, user_)) return;
        user_ = user;
        binding = ++userProperties_.bindings;
        userProperties_.dndReported = false;
        userProperties_.messageWaitingReported = false;
    }
    // Subscribed before the reads, so that a change between them is reported; a report
    // that arrives before the values are applied is newer than what was read.
    ComPtr<IPropertyManager> manager = IsStopping() ? nullptr : engine->PropertyManager();
    ComPtr<IUnknown> cookie;
    Platform::VARIANT_BOOL messageWaiting = Platform::VARIANT_FALSE, dnd = Platform::VARIANT_FALSE;
    if (manager) {
        ComPtr<IPropertyNotificationManager> notifications;
        CheckComResult(manager->QueryInterface(IID_IPropertyNotificationManager, notifications.PutVoid()));
        CheckComResult(notifications->AdviseOne(userProperties_.Sink(this).Get(), user, Platform::VARIANT_TRUE, cookie.Put()));
        ComPtr<IPropertyGroup> group = OpenGroup(manager.Get(), user);
        messageWaiting = ReadBool(group.Get(), kMessageWaitingProperty);
        dnd = ReadBool(group.Get(), kDndModeProperty);
    }
    ComPtr<IUnknown> old;
    {
        std::lock_guard lock(lock_);
        if (binding != userProperties_.bindings || stopping_) {
            old = std::move(cookie); // a later binding or the shutdown won
        } else {
            old = std::exchange(userProperties_.cookie, std::move(cookie));
            if (!userProperties_.messageWaitingReported) ApplyMessageWaitingLocked(messageWaiting);
            if (!userProperties_.dndReported) ApplyDoNotDisturbLocked(dnd);
        }
    }
    old = nullptr; // ends that subscription, with no lock held
}

void CLineBase::ReleaseUserProperties()
{
    ComPtr<IUnknown> cookie;
    {
        std::lock_guard lock(lock_);
        cookie = std::move(userProperties_.cookie);
        ++userProperties_.bindings;
    }
    cookie = nullptr;
    userProperties_.Detach();
}

// ---- The user locator's events ----

HRESULT CLineBase::OnLmEvent(LM_EVENT event, ILmUserInfo* pUser, ILmLineInfo* pLine, const Bstr&)
{
    return Platform::ComBoundary([&] {
        Bstr user;
        if (pUser && event != LME_USER_LOGOUT)
            CheckComResult(pUser->get_UserId(&user));
        else if (pLine)
            CheckComResult(pLine->get_CurrentOwner(&user));
        if (user.Empty()) user = Bstr();
        BindUserProperties(user);
    });
}

} // namespace KELvo
