/*
 * Gathers the home page's numbers one source at a time, so that a source that fails costs its own
 * figures and not the rest. FillHomePageCounts drives the order and passes small visitors to the
 * walks; the CServerHomePageSources methods do the walking and turn failed calls into exceptions
 * through CheckComResult. Step is where the two meet: it ends a group of work at the first
 * ComError and keeps what was already written to the counts. The counters are shared by reference
 * with the visitors, so they are set to zero before a walk and grow item by item.
 */
#include "Components/Configurator/FirstRunConsole/HomePageCounts.h"

#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Acd/QueueEngine/QueueEngine.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ErrorInfo.h"

namespace KELvo::FirstRun {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::Variant;

namespace {

constexpr char16_t kScenarioServiceType[] = u"{76E0CDE5-D296-4F1B-A7A2-0C6BA8418C91}";
// This value is also what ScenarioKind falls back to, so a scenario whose kind cannot be read is
// counted as inbound.
constexpr char16_t kInboundKind[] = u"SystemAttendant";
constexpr char16_t kOutboundKind[] = u"OutboundScenario";
constexpr char16_t kPersonalKind[] = u"PersonalQueue";

// Runs one unit of work and tells whether it got through. Only ComError is absorbed; another
// exception type leaves the fill altogether. Nothing is rolled back, so what f stored before the
// throw stays.
template <class F>
bool Step(F&& f)
{
    try {
        f();
        return true;
    } catch (const Platform::ComError&) {
        return false;
    }
}

// Folds only A to Z, which is enough for the hex digits of a GUID: "{76e0cde5-..." equals
// "{76E0CDE5-...", while differing lengths are unequal at once.
bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Each call makes a new connection and opens a new session on it. The local connection pointer is
// released on return; the caller holds just the session.
ComPtr<Acd::IACDSupervisorSession> SupervisorSession()
{
    ComPtr<Acd::IACDConnection> connection;
    CheckComResult(Platform::CoCreateInstance(Acd::CLSID_ACDConnection, nullptr, Platform::CLSCTX_ALL,
                                              Acd::IID_IACDConnection, connection.PutVoid()));
    ComPtr<Acd::IACDSupervisorSession> session;
    CheckComResult(connection->OpenSupervisorSession(session.Put()));
    return session;
}

// An object-valued property of a configuration object.
ComPtr<IConfigObject> ObjectProperty(IConfigObject* object, const char16_t* name)
{
    Variant value;
    CheckComResult(object->get_Property(Bstr(name), &value));
    // The value may be a reference to another variant, so it is resolved first and the type tests
    // below see the plain type.
    Variant held;
    CheckComResult(value.Dereference(&held));
    Platform::IUnknown* unknown = held.Type() == Platform::VT_DISPATCH ? held.Dispatch()
                                  : held.Type() == Platform::VT_UNKNOWN ? held.Unknown()
                                                                        : nullptr;
    // A value of another type and an object value holding a null pointer both end up here and
    // raise the same error.
    if (!unknown)
        ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - (v.vt & ~VT_BYREF) == VT_DISPATCH ||"
                                                   "(v.vt & ~VT_BYREF) == VT_UNKNOWN");
    ComPtr<IConfigObject> found;
    CheckComResult(unknown->QueryInterface(IID_IConfigObject, found.PutVoid()));
    return found;
}

// The scenario's kind: the text of its first state's input "3"; a scenario without that
// input (or without its value) is the system attendant's.
std::u16string ScenarioKind(IConfigObject* service)
{
    // The inner result is a temporary that lives until the whole statement ends, so the raw
    // pointer from Get() is valid during the outer call. Errors in these two statements are
    // outside the try: they reach the caller and end its walk, and are not taken for the
    // attendant's kind.
    const auto first = ObjectProperty(ObjectProperty(service, u"ServiceBlock").Get(), u"FirstState");
    const auto inputs = ObjectProperty(first.Get(), u"Inputs");
    try {
        const auto input = ObjectProperty(inputs.Get(), u"3");
        Variant value;
        CheckComResult(input->get_Property(Bstr(u"Value"), &value));
        // A value that is not text is raised as an error here so that it takes the same way out as
        // a missing input, through the handler below.
        if (value.Type() != Platform::VT_BSTR)
            ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - v.vt == VT_BSTR");
        return std::u16string(value.Str().View());
    } catch (const Platform::ComError&) {
        return kInboundKind;
    }
}

} // namespace

void FillHomePageCounts(IHomePageSources& sources, HomePageCounts& counts)
{
    // The order decides what survives a failure. If the third group fails, supervisors and
    // campaignManagers are new, recordingUsers and users keep what the caller passed in, and the
    // agent walk is skipped.
    const std::pair<const char16_t*, std::int32_t*> groups[] = {
        {u"KelvoSupervisors", &counts.supervisors},
        {u"KelvoCampaignPlanners", &counts.campaignManagers},
        {u"OstrelUsers", &counts.recordingUsers},
        {u"KelvoUsers", &counts.users},
    };
    bool usersCounted = true;
    for (const auto& entry : groups) {
        // The assignment happens only after GroupUserCount has returned, so a throw leaves the old
        // number in place.
        usersCounted = Step([&] { *entry.second = sources.GroupUserCount(entry.first); });
        if (!usersCounted)
            break;
    }
    if (usersCounted) {
        // Zeroed here and not earlier, so that both keep their previous values when a group count
        // failed. If the walk then breaks off at the fifth agent, the first four stay counted; an
        // agent of neither type adds to nothing.
        counts.agents = 0;
        counts.knowledgeWorkers = 0;
        Step([&] {
            sources.ForEachAgentType([&](std::int32_t type) {
                if (type == Acd::ACDAgentType_Agent)
                    ++counts.agents;
                else if (type == Acd::ACDAgentType_KnowledgeWorker)
                    ++counts.knowledgeWorkers;
            });
        });
    }
    counts.routes = 0;
    Step([&] { counts.routes = sources.Routes(); });

    const std::pair<const char16_t*, std::int32_t*> kinds[] = {
        {kInboundKind, &counts.inboundScenarios},
        {kOutboundKind, &counts.outboundScenarios},
        {kPersonalKind, &counts.personalScenarios},
    };
    // Each kind gets its own pass and its own Step, so a pass that breaks off leaves a partial
    // count for that kind and the next kind still starts from the first scenario.
    for (const auto& [kind, count] : kinds) {
        *count = 0;
        // The init captures copy the two pointers out of the structured binding, whose names a
        // lambda could not portably capture directly. The copied count still points into the
        // caller's struct.
        Step([&sources, kind = kind, count = count] {
            sources.ForEachScenarioKind([&](const std::u16string& found) {
                if (found == kind)
                    ++*count;
            });
        });
    }

    // One walk serves the three queue counters, unlike the scenarios. Predictive queues have a
    // type of their own and are not included in outboundQueues.
    counts.inboundQueues = counts.outboundQueues = counts.predictiveQueues = 0;
    Step([&] {
        sources.ForEachQueueType([&](std::int32_t type) {
            if (type == Acd::ACDQueueType_Inbound)
                ++counts.inboundQueues;
            else if (type == Acd::ACDQueueType_Outbound)
                ++counts.outboundQueues;
            else if (type == Acd::ACDQueueType_OutboundPredictive)
                ++counts.predictiveQueues;
        });
    });
    // The result is not used: when ReadRedundancyNames cannot open its key it returns before
    // touching the names, so the caller's earlier ones remain.
    sources.ReadServers(counts.servers);
}

std::int32_t CServerHomePageSources::GroupUserCount(const std::u16string& group)
{
    // Every call creates and opens its own account book, so one fill does this up to four times.
    // The group comes back as a general object and has to be asked for IUdGroup before its members
    // can be listed; the count covers the members requested as users.
    ComPtr<IAccountBook> book;
    CheckComResult(Platform::CoCreateInstance(CLSID_AccountBook, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                              IID_IAccountBook, book.PutVoid()));
    CheckComResult(book->OpenLocal());
    ComPtr<IUdObject> object;
    CheckComResult(book->GetObject(UD_OBJECT_TYPE_GROUP, UD_ID_TYPE_WKNAME, Bstr(group), object.Put()));
    ComPtr<IUdGroup> found;
    CheckComResult(object->QueryInterface(IID_IUdGroup, found.PutVoid()));
    ComPtr<IUdObjects> members;
    CheckComResult(found->ListMembers(UD_OBJECT_TYPE_USER, members.Put()));
    std::int32_t count = 0;
    CheckComResult(members->get_Count(&count));
    return count;
}

void CServerHomePageSources::ForEachAgentType(const std::function<void(std::int32_t)>& visit)
{
    ComPtr<Acd::IACDAgentCollection> agents;
    // The session is a temporary released at the end of this statement; the loop goes on with the
    // collection alone.
    CheckComResult(SupervisorSession()->get_Agents(agents.Put()));
    std::int32_t count = 0;
    CheckComResult(agents->get_Count(&count));
    // Indexes start at 0 and the count is read once before the loop. A failing item throws, after
    // the visitor has seen those before it.
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<Acd::IACDAgent> agent;
        CheckComResult(agents->get_Item(i, agent.Put()));
        Acd::ACDAgentType type{};
        CheckComResult(agent->get_AgentType(&type));
        visit(type);
    }
}

// The same walk as for the agents, over the queues and with a session of its own.
void CServerHomePageSources::ForEachQueueType(const std::function<void(std::int32_t)>& visit)
{
    ComPtr<Acd::IACDQueueCollection> queues;
    CheckComResult(SupervisorSession()->get_Queues(queues.Put()));
    std::int32_t count = 0;
    CheckComResult(queues->get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<Acd::IACDQueue> queue;
        CheckComResult(queues->get_Item(i, queue.Put()));
        Acd::ACDQueueType type{};
        CheckComResult(queue->get_QueueType(&type));
        visit(type);
    }
}

void CServerHomePageSources::ForEachScenarioKind(const std::function<void(const std::u16string&)>& visit)
{
    ComPtr<ISettingsKit> kit;
    CheckComResult(Platform::CoCreateInstance(CLSID_SettingsKit, nullptr, Platform::CLSCTX_INPROC_SERVER,
                                              IID_ISettingsKit, kit.PutVoid()));
    ComPtr<ICtkConnection> connection;
    CheckComResult(kit->get_Connection(CM_MODE_READWRITE, nullptr, connection.Put()));
    ComPtr<ICtkServices> services;
    CheckComResult(connection->get_Services(services.Put()));
    ComPtr<IEnumCtkService> walk;
    CheckComResult(connection->EnumerateServices(walk.Put()));
    while (true) {
        ComPtr<ICtkService> service;
        std::uint32_t fetched = 0;
        // Services are fetched one at a time, and a result other than S_OK ends the walk,
        // including the S_FALSE an enumerator gives at its end.
        if (walk->Next(1, service.Put(), &fetched) != Platform::S_OK || fetched == 0)
            return;
        ComPtr<ICtkServiceType> type;
        CheckComResult(service->get_Type(type.Put()));
        Bstr guid;
        CheckComResult(type->get_Guid(&guid));
        // The type is compared before the configuration object is requested, so services of other
        // types cost only the type lookup.
        if (!EqualNoCase(guid.View(), kScenarioServiceType))
            continue;
        // The service is looked up again by its ID in the connection's collection, and the
        // configuration object is taken from that second pointer, not from the enumerated one.
        Bstr id;
        CheckComResult(service->get_ID(&id));
        ComPtr<ICtkService> again;
        CheckComResult(services->get_Item(Variant(id), again.Put()));
        ComPtr<Platform::IUnknown> configObject;
        CheckComResult(again->get_ConfigObject(configObject.Put()));
        ComPtr<IConfigObject> object;
        CheckComResult(configObject->QueryInterface(IID_IConfigObject, object.PutVoid()));
        visit(ScenarioKind(object.Get()));
    }
}

} // namespace KELvo::FirstRun
