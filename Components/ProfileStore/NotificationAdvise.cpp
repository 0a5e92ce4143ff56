/*
 * Carries out all three kinds of advise in one function. It checks the caller's access before it
 * touches the sink, builds a filter, subscribes with the manager and wraps the subscription number
 * in a cookie object.
 */
#include "Components/ProfileStore/NotificationAdvise.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/ProfileStore/AccessRules.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ProfileStore/PropertyDatabase.h"

#include <optional>

namespace KELvo::ProfileStore {

using Platform::ComPtr;

namespace {

ComPtr<IPropertyNotification> NotificationSink(Platform::IUnknown* sink)
{
    if (!sink) ThrowComErrorDescription(Platform::E_INVALIDARG, "Assertion failed - _in && _ret");
    ComPtr<IPropertyNotification> notification;
    if (HRESULT hr = sink->QueryInterface(IID_IPropertyNotification, notification.PutVoid()); Platform::FAILED(hr))
        ThrowComError(hr);
    return notification;
}

} // namespace

HRESULT Advise(const std::shared_ptr<CPropertyNotificationManager>& manager, const AdviseRequest& request,
               Platform::IUnknown** cookie) noexcept
{
    if (!cookie) return Platform::E_INVALIDARG;
    *cookie = nullptr;
    return Platform::ComBoundary([&] {
        if (request.kind == AdviseKind::All)
            CheckServerOrAdministrator();
        else
            CheckGroupAccess(request.group);
        ComPtr<IPropertyNotification> sink = NotificationSink(request.sink);

        // The filter narrows with the kind: All sets no name, One the group, Property group,
        // folder and name. Flags of 3 on a property ask for values and for the current one now;
        // bit 1 is ignored for the other kinds.
        CSubscriptionFilter filter;
        filter.wantsValue = (request.flags & 1) != 0;
        if (request.kind != AdviseKind::All) filter.group = request.group;
        if (request.kind == AdviseKind::Property) {
            filter.folder = request.folder;
            filter.name = request.name;
        }
        // The session for the current value is taken before the subscriber lock: a
        // committing thread may hold the last session while it waits for that lock.
        std::optional<CDbSessionHolder> holder;
        std::function<Platform::Variant()> current;
        if (request.kind == AdviseKind::Property && (request.flags & 2) != 0) {
            holder.emplace();
            // The function borrows the holder and the request by reference, so it is usable only
            // until the holder is reset after Subscribe.
            current = [&] {
                Platform::Variant value;
                holder->Database().ReadProperty(*holder, 0, request.group, request.folder, request.name, &value);
                return value;
            };
        }
        const std::int32_t number = manager->Subscribe(std::move(sink), std::move(filter), current);
        holder.reset();
        try {
            *cookie = MakeAdviseCookie(manager, number).Detach();
        } catch (...) {
            // Without a cookie the caller would have no means to end the subscription, so it is
            // taken back before the error goes on.
            manager->Unsubscribe(number);
            throw;
        }
        return Platform::S_OK;
    });
}

} // namespace KELvo::ProfileStore
