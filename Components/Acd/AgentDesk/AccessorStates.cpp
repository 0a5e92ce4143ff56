/*
 * Keeps one process-wide record of agent wrappers and the custom-state list they share. The first
 * wrapper counted in builds the list from the registry and the distributor, and the last one
 * counted out drops it. CustomStateList copies it into an array for callers, while the two state
 * identifiers are atomics read without a lock and outlive the list.
 */
#include "Components/Acd/AgentDesk/AccessorStates.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Common/Module/ThreadToken.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/SafeArray.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace KELvo::Acd::Desk {

using namespace Platform;

namespace {

constexpr std::size_t kMaxStateNameLength = 1023;

struct AccessorStates {
    // Held during the whole build, so a second wrapper arriving meanwhile waits and then finds the
    // list ready.
    std::mutex countLock; // before listLock
    std::size_t agentWrappers = 0;
    std::mutex listLock;
    // Disengaged means no wrapper is counted in; an engaged but empty vector means that no states
    // are configured.
    std::optional<std::vector<std::u16string>> list;
    std::atomic<std::int32_t> schedule{0};
    std::atomic<std::int32_t> ended{0};
};

AccessorStates& States()
{
    static AccessorStates s;
    return s;
}

void CheckRegistry(Registry::LONG rc)
{
    if (rc != 0) ThrowComError(HRESULT_FROM_WIN32(rc));
}

Registry::Key OpenAcdKey()
{
    Registry::Key key;
    CheckRegistry(OpenSuiteKey(kAcdKey, Registry::KEY_READ, key));
    return key;
}

std::vector<std::u16string> BuildList()
{
    // Stays in force to the end of the function, so the registry reads and the registrations run
    // under it too.
    Security::CServerScope asServer;
    ComPtr<IACDConnection> connection;
    CheckComResult(CoCreateInstance(CLSID_ACDConnection, nullptr, CLSCTX_ALL, IID_IACDConnection, connection.PutVoid()));
    std::int32_t schedule = 0;
    CheckComResult(connection->RegisterCustomState(Bstr(u"Schedule"), ACDObjectsType_CustomerSession, Bstr(), &schedule));
    States().schedule = schedule;
    Registry::Key key = OpenAcdKey();
    std::uint32_t count = 0;
    // No custom states configured is a list without entries, not a broken accessor.
    const Registry::LONG rc = key.QueryDword("CustomStatesCount", count);
    if (rc == Registry::ERROR_FILE_NOT_FOUND) return {};
    CheckRegistry(rc);
    std::vector<std::u16string> list;
    // Each state takes two neighbouring entries: with a count of 2 the list has 4, state 1 having
    // its name at index 2 and its identifier at 3.
    list.reserve(2 * std::size_t{count});
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        CheckRegistry(key.QueryString("StateName" + std::to_string(i), name));
        std::u16string wide = Utf8ToUtf16(name);
        if (wide.size() > kMaxStateNameLength) ThrowComError(HRESULT_FROM_WIN32(Registry::ERROR_MORE_DATA));
        std::int32_t id = 0;
        CheckComResult(connection->RegisterCustomState(Bstr(wide), ACDObjectsType_Agent, Bstr(), &id));
        list.push_back(std::move(wide));
        list.push_back(Utf8ToUtf16(std::to_string(id)));
    }
    return list;
}

} // namespace

void CountAgentWrapperIn()
{
    auto& s = States();
    std::lock_guard g(s.countLock);
    if (s.agentWrappers == 0) {
        // Built before listLock is taken, so readers never wait for the distributor. If it throws,
        // the increment below is not reached and the next wrapper tries again.
        std::vector<std::u16string> list = BuildList();
        std::lock_guard l(s.listLock);
        s.list = std::move(list);
    }
    ++s.agentWrappers;
}

void CountAgentWrapperOut()
{
    auto& s = States();
    std::lock_guard g(s.countLock);
    // Zero is tested first because the unsigned count would wrap. Going from 2 to 1 returns here;
    // going from 1 to 0 falls through and drops the list.
    if (s.agentWrappers == 0 || --s.agentWrappers > 0) return;
    std::lock_guard l(s.listLock);
    s.list.reset();
}

Variant CustomStateList()
{
    auto& s = States();
    std::lock_guard l(s.listLock);
    if (!s.list) ThrowComErrorDescription(E_FAIL, std::string_view("Assertion failed - m_pVector"));
    SafeArray array(VT_BSTR, static_cast<ULONG>(s.list->size()));
    for (std::size_t i = 0; i < s.list->size(); ++i)
        CheckComResult(array.Put({static_cast<LONG>(i)}, Variant(Bstr((*s.list)[i]))));
    return Variant::FromArray(std::move(array));
}

std::int32_t ScheduleStateId() { return States().schedule.load(); }

std::int32_t EndedStateId(IACDConnection* connection)
{
    auto& s = States();
    // Zero stands for not yet registered.
    std::int32_t id = s.ended.load();
    if (id != 0) return id;
    // Two first uses may both register it: the distributor answers both with one id.
    CheckComResult(connection->RegisterCustomState(Bstr(u"Ended"), ACDObjectsType_AgentSession, Bstr(), &id));
    s.ended = id;
    return id;
}

bool IdentifyWorkstation()
{
    Registry::Key key = OpenAcdKey();
    std::uint32_t value = 1;
    if (key.QueryDword("IdentifyWorkstation", value) != 0) return true;
    return value != 0;
}

} // namespace KELvo::Acd::Desk
