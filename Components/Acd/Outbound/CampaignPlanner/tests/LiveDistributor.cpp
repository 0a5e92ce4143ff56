#include "Components/Acd/Outbound/CampaignPlanner/tests/LiveDistributor.h"

#include "Components/Acd/QueueEngine/Connection.h"
#include "Components/Acd/tests/AcdDbFixture.h"
#include "Testing/AcdRemoteStandIns.h"

#include <optional>

namespace KELvo::Outbound::Planner::Tests {

Platform::HRESULT CreateLiveConnection(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    return Acd::CACDConnection::Create(outer, riid, ppv);
}

namespace {
std::optional<Testing::CAcdRemoteStandIns> g_standIns;
} // namespace

void ServeLiveConnections(Platform::DWORD* cookie)
{
    g_standIns.emplace();
    Acd::Tests::RegisterClassObject(Acd::CLSID_ACDConnection, &Acd::CACDConnection::Create, cookie);
}

void StopServingLiveConnections(Platform::DWORD cookie)
{
    Platform::CoRevokeClassObject(cookie);
    g_standIns.reset();
}

} // namespace KELvo::Outbound::Planner::Tests
