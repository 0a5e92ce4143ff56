#include "Components/Acd/CCPortal/AlertControl.h"

#include "Components/Acd/AlarmDesk/AlarmDesk.h"
#include "Components/Acd/AlarmDesk/CounterRegistry.h"
#include "Components/Acd/QueueEngine/LocalTime.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Crew/SerialTaskQueue.h"
#include "Platform/Com/ClassRegistry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace KELvo::Acd::Portal {

using namespace Platform;

namespace {

class CAlertConnection;

// The connection's sink on the alert service, passing notifications on while attached.
class CAlertSink final : public ComObject<CAlertSink, IACDAlertNotification, ISinkDetach> {
public:
    explicit CAlertSink(CAlertConnection* owner) : owner_(owner) {}
    HRESULT OnStateChanged(const DATE* timeStamp, std::int32_t state, const ACDAlertType* type,
                           const ACDCounterLocation* location, const Variant* value, ACDCounterValueType counterType) override;
    HRESULT Detach() override
    {
        std::lock_guard g(lock_);
        owner_ = nullptr;
        return S_OK;
    }

private:
    std::mutex lock_;
    CAlertConnection* owner_;
};

// The process's one connection to the alert service.
class CAlertConnection {
public:
    CAlertConnection()
    {
        try {
            CheckComResult(CoCreateInstance(CLSID_AlarmDesk, nullptr, CLSCTX_ALL, IID_IACDAlarmDesk, service_.PutVoid()));
            if (!service_) ThrowAssertionFailed(E_FAIL, "m_spAlarmDesk.p");
            auto sink = CAlertSink::Make(this);
            subscription_ = std::make_unique<CAdviseHolder>(service_.Get(), IID_IACDAlertNotification, sink.Get());
        } catch (const ComError&) {
            // Without the service the controls answer "Assertion failed - m_spAlarmDesk".
            subscription_.reset();
            service_ = nullptr;
        }
    }
    ~CAlertConnection()
    {
        {
            std::lock_guard g(lock_);
            controls_.clear();
            raised_.clear();
        }
        subscription_.reset();
    }

    ComPtr<IACDAlarmDesk> Service() const { return service_; }

    void Register(CAlertControl* control)
    {
        std::lock_guard g(lock_);
        if (std::find(controls_.begin(), controls_.end(), control) == controls_.end()) controls_.push_back(control);
        for (const AlertRecord& alert : raised_) control->OfferRaised(alert);
        control->Flush();
    }
    void Unregister(CAlertControl* control)
    {
        std::lock_guard g(lock_);
        controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
    }

    void StateChanged(const DATE* timeStamp, std::int32_t state, const ACDAlertType* type,
                      const ACDCounterLocation* location, const Variant* value, ACDCounterValueType counterType)
    {
        AlertRecord record;
        record.color = type ? type->lColor : 0;
        record.typeName = type ? std::u16string(type->bstrName.View()) : std::u16string();
        if (location) {
            record.parentId = location->m_bstrParentID;
            record.parentType = location->m_ParentType;
            record.counterName = std::u16string(location->m_bstrCounterName.View());
        }
        record.counterType = counterType;
        if (value) record.value = *value;
        const DATE stamp = timeStamp ? *timeStamp : 0.0;

        std::lock_guard g(lock_);
        // Every notification uses an id, also one that changes nothing.
        record.id = nextId_++;
        auto match = std::find_if(raised_.begin(), raised_.end(), [&](const AlertRecord& a) {
            return a.parentType == record.parentType && a.counterName == record.counterName &&
                   a.typeName == record.typeName &&
                   (record.parentType == ACDObjectsType_Global || a.parentId.View() == record.parentId.View());
        });
        if (state) {
            if (match != raised_.end()) return;
            record.raised = stamp;
            raised_.push_back(std::move(record));
            for (CAlertControl* control : controls_) control->OfferRaised(raised_.back());
        } else {
            if (match == raised_.end()) return;
            match->cleared = stamp;
            for (CAlertControl* control : controls_) control->OfferCleared(*match);
            raised_.erase(match);
        }
        for (CAlertControl* control : controls_) control->Flush();
    }

private:
    ComPtr<IACDAlarmDesk> service_;
    std::unique_ptr<CAdviseHolder> subscription_;
    std::mutex lock_;
    std::vector<AlertRecord> raised_;
    std::vector<CAlertControl*> controls_;
    std::int32_t nextId_ = 1;
};

HRESULT CAlertSink::OnStateChanged(const DATE* timeStamp, std::int32_t state, const ACDAlertType* type,
                                   const ACDCounterLocation* location, const Variant* value,
                                   ACDCounterValueType counterType)
{
    try {
        std::lock_guard g(lock_);
        if (owner_) owner_->StateChanged(timeStamp, state, type, location, value, counterType);
    } catch (...) {
        // The alert service has nothing to do with a control's troubles.
    }
    return S_OK;
}

std::mutex g_connectionLock;
CAlertConnection* g_connection = nullptr;
std::size_t g_connectionUses = 0;

std::u16string IdName(std::int32_t id)
{
    const std::string text = std::to_string(id);
    return std::u16string(text.begin(), text.end());
}

void SetIntItem(CPropertyMap& map, std::u16string_view name, std::int32_t value)
{
    CPropertyMapItem item;
    item.SetInt(value);
    map.SetItem(name, item);
}
void SetFloatItem(CPropertyMap& map, std::u16string_view name, double value)
{
    CPropertyMapItem item;
    item.SetFloat(value);
    map.SetItem(name, item);
}
void SetStringItem(CPropertyMap& map, std::u16string_view name, std::u16string_view value)
{
    CPropertyMapItem item;
    item.SetString(TVMF_VT_STRING, value);
    map.SetItem(name, item);
}
void SetNodeItem(CPropertyMap& map, std::u16string_view name, CPropertyMap* node)
{
    CPropertyMapItem item;
    item.SetNode(node);
    map.SetItem(name, item);
}

} // namespace

class CAlertControl::CConnectionUse {
public:
    CConnectionUse()
    {
        std::lock_guard g(g_connectionLock);
        if (!g_connection) g_connection = new CAlertConnection;
        ++g_connectionUses;
        connection_ = g_connection;
    }
    ~CConnectionUse()
    {
        std::lock_guard g(g_connectionLock);
        if (--g_connectionUses) return;
        delete std::exchange(g_connection, nullptr);
    }
    CAlertConnection* operator->() const { return connection_; }

private:
    CAlertConnection* connection_;
};

class CAlertControl::CEventTask final : public CTask {
public:
    CEventTask(ComPtr<CAlertControl> control, Bstr text) : control_(std::move(control)), text_(std::move(text)) {}
    void Run() override
    {
        const Variant args[] = {Variant::Date(GetLocalDateTime()), Variant(text_)};
        FireToEach(control_->Events(), 1, args, 2);
    }

private:
    ComPtr<CAlertControl> control_;
    Bstr text_;
};

CAlertControl::CAlertControl() : pending_(new CPropertyMap)
{
    InitEvents(DIID_DAlertEvents, [this] { Advised(); });
    queue_ = std::make_unique<CSerialTaskQueue>();
    connection_ = std::make_unique<CConnectionUse>();
}

CAlertControl::~CAlertControl()
{
    if (connection_) {
        if (registered_) (*connection_)->Unregister(this);
        connection_.reset();
    }
    DropQueueOnPool(std::move(queue_));
    Events().UnadviseAll();
}

void CAlertControl::Advised()
{
    std::lock_guard g(objectLock_);
    if (registered_) return;
    registered_ = true;
    (*connection_)->Register(this);
}

void CAlertControl::OfferRaised(const AlertRecord& alert)
{
    const std::u16string key = IdName(alert.id);
    std::lock_guard g(pendingLock_);
    if (pending_->FindItem(key)) return;
    CPropertyMapPtr node(new CPropertyMap);
    SetIntItem(*node, u"AS", 1);
    SetFloatItem(*node, u"AD", alert.raised);
    SetIntItem(*node, u"ID", alert.id);
    SetStringItem(*node, u"AT", alert.typeName);
    SetIntItem(*node, u"AC", alert.color);
    SetIntItem(*node, u"AOT", alert.parentType);
    SetStringItem(*node, u"AON", alert.parentId.View());
    SetStringItem(*node, u"ACN", alert.counterName);
    SetIntItem(*node, u"ACT", alert.counterType);
    CPropertyMapItem value;
    if (alert.value.Type() == VT_DATE)
        value.SetFloat(alert.value.Dt());
    else
        value.FromVariant(alert.value);
    node->SetItem(u"ACV", value);
    SetNodeItem(*pending_, key, node.Get());
}

void CAlertControl::OfferCleared(const AlertRecord& alert)
{
    const std::u16string key = IdName(alert.id);
    std::lock_guard g(pendingLock_);
    if (CPropertyMapItem* held = pending_->FindItem(key)) {
        // A raise not yet sent and its clearing reach the client as nothing.
        CPropertyMap* node = held->Type() == TVMF_VT_NODE ? held->GetNode() : nullptr;
        CPropertyMapItem* state = node ? node->FindItem(u"AS") : nullptr;
        if (state && state->Type() == TVMF_VT_INT && state->GetScalar() != 0) pending_->RemoveItem(key);
        return;
    }
    CPropertyMapPtr node(new CPropertyMap);
    SetIntItem(*node, u"AS", 0);
    SetIntItem(*node, u"ID", alert.id);
    SetFloatItem(*node, u"AD", alert.cleared);
    SetNodeItem(*pending_, key, node.Get());
}

void CAlertControl::Flush()
{
    std::u16string text;
    {
        std::lock_guard g(pendingLock_);
        if (pending_->GetCount() == 0) return;
        text = u"<ED>";
        pending_->SaveXml(text);
        text += u"</ED>";
        pending_->Clear();
    }
    // A control being destroyed waits for the connection's lock held here and gets nothing.
    if (!TryAddRef()) return;
    auto self = ComPtr<CAlertControl>::Attach(this);
    try {
        queue_->Post(new CEventTask(std::move(self), Bstr(text)));
    } catch (const ComError&) {
        // Not sent.
    }
}

HRESULT CAlertControl::ReadAlerts(Bstr* pData)
{
    if (!pData) return E_INVALIDARG;
    return ComBoundary([&] {
        ComPtr<IACDAlarmDesk> service = (*connection_)->Service();
        if (!service) ThrowAssertionFailed(E_FAIL, "m_spAlarmDesk");
        CheckComResult(service->get_ConfigXML(pData));
    });
}

HRESULT CAlertControl::WriteAlerts(const Bstr& Data, Bstr* pErrors)
{
    if (!pErrors) return E_INVALIDARG;
    return ComBoundary([&] {
        ComPtr<IACDAlarmDesk> service = (*connection_)->Service();
        if (!service) ThrowAssertionFailed(E_FAIL, "m_spAlarmDesk");
        CheckComResult(service->put_ConfigXML(Data));
    });
}

HRESULT CAlertControl::InterfaceSupportsErrorInfo(const IID& riid) { return riid == IID_IAlertControl ? S_OK : S_FALSE; }

} // namespace KELvo::Acd::Portal
