/*
 * Publishes a user's recorded queue greetings as runtime properties of the agent object. It opens
 * the greeting store and the list of queues, indexes the queues by identifier and by display name,
 * then matches the stored items to queues and sets a property that carries the file name under the
 * queue's identifier. A single ApplyChanges after the last item closes the work.
 */
#include "Components/Acd/AgentWatch/Greetings.h"

#include "Components/Acd/AgentWatch/CallHelpers.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/PromptVault.h"
#include "Platform/Com/VarCmp.h"

#include <map>
#include <string>

namespace KELvo::Acd {

using Platform::Bstr;
using Platform::ComPtr;

namespace {

// Queue identifiers and display names in the order Automation compares texts.
struct CTextLess {
    // Of two texts that compare equal neither is less, so the maps treat them as one key, and the
    // lookups below follow the same comparison.
    bool operator()(const std::u16string& a, const std::u16string& b) const
    {
        return Platform::VarBstrCmp(Bstr(a), Bstr(b), 0x400, 0) == Platform::VARCMP_LT;
    }
};
using CTextMap = std::map<std::u16string, std::u16string, CTextLess>;

// The getter is passed as a member pointer, so one function serves queues and store items alike; a
// failing getter raises its error.
template <class I>
Bstr Text(I* object, Platform::HRESULT (I::*get)(Bstr*))
{
    Bstr text;
    CheckComResult((object->*get)(&text));
    return text;
}

} // namespace

void LoadPersonalGreetings(Platform::IUnknown* vaultObject, IACDConnection* connection, const Bstr& userId,
                           IACDAgent* agent)
{
    if (!vaultObject || !connection || !agent)
        return;
    ComPtr<IPromptVault> vault;
    ComPtr<IMRConnection> store;
    ComPtr<IACDSupervisorSession> supervisor;
    ComPtr<IACDQueueCollection> queues;
    // Without the store or the distributor's queues there is nothing to publish.
    if (Platform::FAILED(vaultObject->QueryInterface(Platform::IidOf<IPromptVault>(), vault.PutVoid())) || !vault ||
        Platform::FAILED(vault->Connect(userId, store.Put())) || !store ||
        Platform::FAILED(connection->OpenSupervisorSession(supervisor.Put())) || !supervisor ||
        Platform::FAILED(supervisor->get_Queues(queues.Put())) || !queues)
        return;

    // Failures from here on raise instead of returning quietly, and ApplyChanges is then not
    // reached.
    ComPtr<IMRItems> items;
    CheckComResult(store->get_Items(Bstr(u"PersonalGreetings"), Bstr(u"%"), -1, items.Put()));
    if (!items)
        ThrowComError(Platform::E_POINTER);

    CTextMap byId, byName;
    std::int32_t queueCount = 0;
    CheckComResult(queues->get_Count(&queueCount));
    for (std::int32_t i = 0; i < queueCount; ++i) {
        ComPtr<IACDQueue> queue;
        CheckComResult(queues->get_Item(i, queue.Put()));
        if (!queue)
            ThrowComError(Platform::E_POINTER);
        const Bstr id = Text(queue.Get(), &IACDQueue::get_QueueID);
        const Bstr name = Text(queue.Get(), &IACDQueue::get_DisplayName);
        byId[std::u16string(id.View())] = std::u16string(name.View());
        // Two queues of one display name: the later one takes the name.
        byName[std::u16string(name.View())] = std::u16string(id.View());
    }

    ComPtr<IACDProperties> properties;
    CheckComResult(agent->get_Properties(properties.Put()));
    if (!properties)
        ThrowComError(Platform::E_POINTER);

    std::int32_t itemCount = 0;
    CheckComResult(items->get_Count(&itemCount));
    for (std::int32_t i = 0; i < itemCount; ++i) {
        ComPtr<IMRItem> item;
        CheckComResult(items->get_Item(i, item.Put()));
        if (!item)
            ThrowComError(Platform::E_POINTER);
        const Bstr display = Text(item.Get(), &IMRItem::get_DisplayName);
        const Bstr name = Text(item.Get(), &IMRItem::get_Name);
        std::u16string queueId;
        // The item's name is tried first as a queue identifier, and only then its display name as
        // a queue's name. For a queue "Q1" shown as "Sales", an item named "Q1" and another
        // displayed as "Sales" both lead to "PersonalGreetingQ1", and the later one sets it again.
        // An item that matches neither way is skipped.
        if (byId.count(std::u16string(name.View())))
            queueId = name.View();
        else if (auto it = byName.find(std::u16string(display.View())); it != byName.end())
            queueId = it->second;
        else
            continue;
        Platform::VARIANT_BOOL exists = Platform::VARIANT_FALSE;
        if (queueId.empty())
            continue;
        // The store can list an item whose file is absent; no property is set for it.
        CheckComResult(item->DoesFileExist(&exists));
        if (exists == Platform::VARIANT_FALSE)
            continue;
        const Platform::Variant file(Text(item.Get(), &IMRItem::get_FileName));
        CheckComResult(properties->SetProperty(Bstr(u"PersonalGreeting" + queueId), ACDPropType_Runtime, &file));
    }
    CheckComResult(properties->ApplyChanges());
}

} // namespace KELvo::Acd
