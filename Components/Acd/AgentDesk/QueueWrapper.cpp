// The queue wrapper: its display name, its requests by customer id, and new and closed
// requests (for supervisors and administrators).
#include "Components/Acd/AgentDesk/AccessorWrappers.h"
#include "Components/Acd/AgentDesk/RemoteCallConvention.h"
#include "Components/Common/Module/ComErrors.h"

namespace KELvo::Acd::Desk {

using namespace Platform;

CACDQueueWrapper::CACDQueueWrapper(ComPtr<IACDQueue> queue, ComPtr<IACDConnection> connection)
    : CRemoteWrapper(queue.Get()), queue_(std::move(queue)), connection_(std::move(connection))
{
}

HRESULT CACDQueueWrapper::InvokeMethod(const Bstr& name, const Variant* in, Variant* out)
{
    if (name.IsNull()) return E_INVALIDARG;
    const std::u16string_view method = name.View();
    const bool opensOrCloses =
        method == u"CreatePersistentSession" || method == u"CreateSession" || method == u"CloseSessions";
    // Requests are made and ended by supervisors, never by any desktop that creates the accessor.
    if (opensOrCloses && !CallerMayActForOthers()) return E_ACCESSDENIED;
    const Variant empty;
    const Variant& value = in ? *in : empty;
    return InvokeAsServer([&] {
        Variant result;
        if (method == u"CreatePersistentSession" || method == u"CreateSession") {
            Variant type;
            CheckComResult(ChangeType(type, value, VT_BSTR));
            ComPtr<IACDCustomerSession> session;
            CheckComResult(queue_->OpenCustomerSession(type.Str(), method == u"CreatePersistentSession" ? VARIANT_TRUE
                                                                                                        : VARIANT_FALSE,
                                                       session.Put()));
            result = Variant(WrapCustomerSession(std::move(session), nullptr).Get());
        } else if (method == u"CloseSessions") {
            result = Variant(CloseSessions());
        } else if (method == u"GetSessionByCustomerID") {
            if (value.IsEmpty() || value.IsNull()) ThrowComError(E_INVALIDARG);
            Variant id;
            CheckComResult(ChangeType(id, value, VT_BSTR));
            if (id.Str().IsNull()) ThrowComError(E_INVALIDARG);
            ComPtr<IACDCustomerSessionCollection> sessions;
            CheckComResult(queue_->get_Sessions(sessions.Put()));
            std::int32_t count = 0;
            if (sessions) CheckComResult(sessions->get_Count(&count));
            for (std::int32_t i = 0; i < count && result.IsEmpty(); ++i) {
                ComPtr<IACDCustomerSession> session;
                CheckComResult(sessions->get_Item(i, session.Put()));
                Bstr customer;
                CheckComResult(session->get_CustomerID(&customer));
                if (customer.View() == id.Str().View()) result = Variant(WrapCustomerSession(std::move(session), nullptr).Get());
            }
            if (result.IsEmpty()) ThrowComError(E_INVALIDARG);
        } else if (method == u"get_DisplayName") {
            Bstr display;
            CheckComResult(queue_->get_DisplayName(&display));
            result = Variant(display);
        } else {
            ThrowComError(kProcedureNotFound);
        }
        if (out) *out = std::move(result);
    });
}

std::int32_t CACDQueueWrapper::CloseSessions()
{
    ComPtr<IACDCustomerSessionCollection> sessions;
    CheckComResult(queue_->get_Sessions(sessions.Put()));
    std::int32_t deleted = 0;
    CheckComResult(connection_->RegisterCustomState(Bstr(u"Deleted"), ACDObjectsType_CustomerSession, Bstr(), &deleted));
    std::int32_t count = 0;
    if (sessions) CheckComResult(sessions->get_Count(&count));
    std::int32_t left = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IACDCustomerSession> session;
        CheckComResult(sessions->get_Item(i, session.Put()));
        ComPtr<IACDAgentSessionCollection> parties;
        std::int32_t connected = 0;
        if (SUCCEEDED(session->get_Parties(parties.Put())) && parties) parties->get_Count(&connected);
        if (connected > 0) {
            ++left;
            continue;
        }
        session->put_State(deleted);
        if (FAILED(session->Close())) ++left;
    }
    return left;
}

ComPtr<IUnknown> WrapQueue(ComPtr<IACDQueue> queue, ComPtr<IACDConnection> connection)
{
    auto wrapper = CACDQueueWrapper::Make(std::move(queue), std::move(connection));
    ComPtr<IUnknown> identity;
    CheckComResult(wrapper->QueryInterface(IID_IUnknown, identity.PutVoid()));
    return identity;
}

} // namespace KELvo::Acd::Desk
