/*
 * Checks a phone number against the rules of the queue's campaign, then opens an outbound customer
 * session in that queue and finishes its initialisation. Init stores the queue and has to come
 * before AddRequest, which fails without one. AddRequest copies the queue pointer, gets the cached
 * check from Check, validates the number, opens the session, saves its properties and ends with
 * AddRequestEx, which a client can also call with a session of its own. The queue and the cached
 * check each have their own lock.
 */
#include "Components/Acd/Outbound/OutDialer/CallList.h"

#include "Components/Acd/Common/CampaignSettings.h"
#include "Components/Acd/Common/DncManagerLookup.h"
#include "Components/Acd/Common/NumberValidation.h"
#include "Components/Common/Module/ComErrors.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <mutex>
#include <memory>

namespace KELvo::Outbound {

namespace {

using Platform::Variant;

// What the queue's campaign asks of a number: its prefix, its lists and its trustee.
struct NumberCheck {
    CValidatorHolder holder;
    Bstr prefix;
    std::vector<ComPtr<ZEZOutboundDNCList>> lists;
};

// Reads the queue's agents and campaign settings once. A failed queue or agent call throws, so no
// half-filled check reaches the cache. When no campaign settings can be read, the prefix stays
// unset and the list vector empty.
NumberCheck PrepareCheck(Acd::IACDQueue* queue)
{
    NumberCheck check;
    Platform::VARIANT_BOOL personal = Platform::VARIANT_FALSE;
    CheckComResult(queue->get_Personal(&personal));
    // Stays unset when the queue is not personal or has no agents; the holder is then initialised
    // with that unset login.
    Bstr agentLogin;
    if (personal) {
        ComPtr<Acd::IACDAgentCollection> agents;
        CheckComResult(queue->get_Agents(agents.Put()));
        std::int32_t count = 0;
        if (agents) CheckComResult(agents->get_Count(&count));
        if (count > 0) {
            ComPtr<Acd::IACDAgent> agent;
            // With several agents, the login of item 0 stands for the whole queue.
            CheckComResult(agents->get_Item(0, agent.Put()));
            if (agent) CheckComResult(agent->get_LoginName(&agentLogin));
        }
    }
    check.holder.Initialize(agentLogin);
    Acd::CCampaignSettings settings;
    if (Acd::ReadCampaignSettings(queue, settings)) {
        check.prefix = settings.prefix;
        if (!settings.doNotCall.empty()) {
            ComPtr<ZEZOutboundDNCListManager> manager = FindDncListManager();
            for (const std::u16string& id : settings.doNotCall) {
                ComPtr<ZEZOutboundDNCList> list;
                // A list the catalogue no longer holds blocks nothing.
                if (Platform::SUCCEEDED(manager->GetListByID(Bstr(id), list.Put())) && list) check.lists.push_back(list);
            }
        }
    }
    return check;
}

class COutboundCallList final
    : public Platform::ComObject<COutboundCallList, Platform::DispatchImpl<IOutboundCallList>, Platform::ISupportErrorInfo> {
public:
    HRESULT Init(Acd::IACDConnection* connection, Acd::IACDQueue* queue) override
    {
        if (!connection || !queue) return SetErrorInfoMessage(Platform::E_INVALIDARG);
        std::lock_guard guard(lock_);
        queue_ = ComPtr<Acd::IACDQueue>(queue);
        return Platform::S_OK;
    }
    HRESULT AddRequest(const Bstr& number, const Bstr& customerId, Platform::DATE start, Platform::VARIANT_BOOL preview,
                       Acd::IACDCustomerSession** out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        return Platform::ComBoundary([&]() -> HRESULT {
            // The lock covers just this copy, so the queue calls below do not hold up Init, and
            // the local reference keeps the queue alive if Init replaces it meanwhile.
            ComPtr<Acd::IACDQueue> queue;
            {
                std::lock_guard guard(lock_);
                queue = queue_;
            }
            if (!queue) ThrowAssertionFailed(Platform::E_FAIL, "m_pQueue");
            const std::shared_ptr<const NumberCheck> check = Check(queue.Get());
            // Validation precedes the session, so a refused number opens nothing in the queue. Any
            // result but S_OK refuses, success codes such as S_FALSE included.
            const HRESULT valid = ValidatePhoneNumber(*check, number);
            if (valid != Platform::S_OK) return SetErrorInfoMessage(valid);
            ComPtr<Acd::IACDCustomerSession> session;
            CheckComResult(queue->OpenCustomerSession(Bstr(u"Outbound"), Platform::VARIANT_TRUE, session.Put()));
            if (!session) ThrowComError(Platform::E_POINTER);
            Variant preview16;
            // Stored as a 16-bit integer holding the automation values: -1 for true, 0 for false.
            preview16.SetI2(preview ? -1 : 0);
            CheckComResult(session->SaveProperty(Bstr(u"PhoneNumber"), Variant(number.IsNull() ? Bstr(u"") : number)));
            CheckComResult(session->SaveProperty(Bstr(u"StartTime"), Variant::Date(start)));
            CheckComResult(session->SaveProperty(Bstr(u"PreviewMode"), preview16));
            if (!customerId.IsNull() && !customerId.View().empty()) CheckComResult(session->put_CustomerID(customerId));
            // The properties have to be saved by now, because this call finishes the
            // initialisation. If it fails, the exception releases the session and the caller's
            // pointer stays null.
            CheckComResult(AddRequestEx(session.Get()));
            *out = session.Detach();
            return Platform::S_OK;
        });
    }
    HRESULT AddRequestEx(Acd::IACDCustomerSession* session) override
    {
        if (!session) return SetErrorInfoMessage(Platform::E_POINTER);
        return Platform::ComBoundary([&] {
            ComPtr<Acd::IACDSessionManager> manager;
            // The manager interface is asked of the session object itself; a session that lacks it
            // fails the request with QueryInterface's own error.
            CheckComResult(session->QueryInterface(Acd::IACDSessionManager::iid, manager.PutVoid()));
            CheckComResult(manager->FinishInitialization());
        });
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IOutboundCallList::iid ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    // The campaign's check, prepared on the first request of the queue.
    std::shared_ptr<const NumberCheck> Check(Acd::IACDQueue* queue)
    {
        // Held while the check is built, so simultaneous first requests build it once. A request
        // keeps its shared pointer, so its check survives a replacement made for another queue.
        std::lock_guard guard(checkLock_);
        // Queues are compared by address. checkedQueue_ holds a reference, so that address cannot
        // pass to a new queue while the old check is cached.
        if (!check_ || checkedQueue_.Get() != queue) {
            check_ = std::make_shared<const NumberCheck>(PrepareCheck(queue));
            checkedQueue_ = ComPtr<Acd::IACDQueue>(queue);
        }
        return check_;
    }
    HRESULT ValidatePhoneNumber(const NumberCheck& check, const Bstr& number)
    {
        return Outbound::ValidatePhoneNumber(check.holder, check.prefix, number.IsNull() ? Bstr(u"") : number, check.lists);
    }

    std::mutex lock_;
    ComPtr<Acd::IACDQueue> queue_;
    std::mutex checkLock_;
    std::shared_ptr<const NumberCheck> check_;
    ComPtr<Acd::IACDQueue> checkedQueue_;
};

} // namespace

HRESULT CreateOutboundCallList(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return COutboundCallList::CreateInstance(outer, riid, ppv);
}

} // namespace KELvo::Outbound
