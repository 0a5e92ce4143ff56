// A subscriber of a queued connection point that lives in another process, reached through
// the cross-process channel: while it lives it gets its events; once its process is gone,
// its next delivery finds it gone and it is removed.
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/Engine/QueuedConnectionPoint.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Server.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

using namespace KELvo;
using Platform::ComPtr;
using Platform::HRESULT;

// The parent registers COwner's factory under this id and the child asks for the same id by name
// through the server, so both ends must use this one constant.
constexpr Platform::CLSID kOwnerClass = Platform::MakeGuid("{6E1A8B40-51C2-4F0B-9D0E-2A7F3C5B9E11}");

class COwner final : public Platform::ComObject<COwner, Platform::IConnectionPointContainer> {
public:
    HRESULT EnumConnectionPoints(Platform::IEnumConnectionPoints**) override { return Platform::E_NOTIMPL; }
    HRESULT FindConnectionPoint(Platform::REFIID riid, Platform::IConnectionPoint** pp) override { return point.Find(riid, pp); }
    CQueuedConnectionPoint<IORBEventNotification> point{this};
};

// Tells the test over the channel that an event arrived.
class CRemoteSink final : public Platform::ComObject<CRemoteSink, IORBEventNotification> {
public:
    // The sink lives in the child process, so the test cannot inspect it. Each OnShutdown sends
    // one 'e' down the channel, and that byte is the parent's evidence that the delivery arrived.
    explicit CRemoteSink(int channel) : channel_(channel) {}
    HRESULT OnShutdown() override
    {
        Testing::ChildSend(channel_, 'e');
        return Platform::S_OK;
    }

private:
    int channel_;
};

// Counts the point's present subscribers by walking its enumerator one entry at a time. Next hands
// out a reference with each CONNECTDATA, so each pUnk is released here; otherwise counting would
// itself keep subscribers referenced.
std::size_t ConnectionCount(COwner* owner)
{
    ComPtr<Platform::IEnumConnections> e;
    EXPECT_EQ(owner->point.EnumConnections(e.Put()), Platform::S_OK);
    std::size_t n = 0;
    Platform::CONNECTDATA cd;
    Platform::ULONG fetched = 0;
    while (e->Next(1, &cd, &fetched) == Platform::S_OK && fetched == 1) {
        cd.pUnk->Release();
        ++n;
    }
    return n;
}

TEST(EngineRemoteSubscriberTest, AKilledSubscriberIsRemovedAtItsNextDelivery)
{
    Testing::TempStateRoot root;
    // The process id keeps concurrent runs from sharing a server name. The child captures the
    // finished string by value, so it connects with the parent's id, not its own.
    const std::string name = "engine-events-" + std::to_string(::getpid());
    // The child starts before the class is registered and the server exists, so it waits for 'g'
    // before connecting. Its return values tell the failing step: 3 no start signal, 1 no remote
    // instance, 2 no subscription.
    Testing::ChildProcess client([name](int channel) {
        if (Testing::ChildReceive(channel) != 'g') return 3;
        ComPtr<Platform::IConnectionPointContainer> container;
        if (Platform::FAILED(Platform::Ipc::CreateRemoteInstance(name, kOwnerClass, Platform::IID_IConnectionPointContainer,
                                                                  container.PutVoid())))
            return 1;
        ComPtr<Platform::IConnectionPoint> point;
        Platform::DWORD cookie = 0;
        if (Platform::FAILED(container->FindConnectionPoint(IID_IORBEventNotification, point.Put())) ||
            Platform::FAILED(point->Advise(static_cast<IORBEventNotification*>(CRemoteSink::Make(channel).Get()), &cookie)))
            return 2;
        Testing::ChildSend(channel, 'a');
        Testing::ChildReceive(channel, 120000); // until the test kills it
        return 0;
    });
    Platform::DWORD classCookie = 0;
    ASSERT_EQ(Platform::CoRegisterClassObject(
                  kOwnerClass, Platform::MakeClassFactory(&Platform::CreatorOf<COwner>, Platform::FactoryKind::Singleton).Get(),
                  Platform::CLSCTX_LOCAL_SERVER, Platform::REGCLS_MULTIPLEUSE, &classCookie),
              Platform::S_OK);
    {
        Platform::Ipc::Server server(name);
        ComPtr<Platform::IConnectionPointContainer> container;
        ASSERT_EQ(Platform::CoCreateInstance(kOwnerClass, nullptr, Platform::CLSCTX_ALL, Platform::IID_IConnectionPointContainer,
                                             container.PutVoid()),
                  Platform::S_OK);
        // The cast holds because the class is created in the process that registered it, which
        // yields the object itself. The singleton factory makes this the same COwner the child
        // subscribes to.
        auto* owner = static_cast<COwner*>(container.Get());
        client.Send('g');
        // 'a' is sent after Advise has returned, so the first Raise cannot come before the
        // subscription.
        ASSERT_EQ(client.Receive(), 'a');
        owner->point.Raise(&IORBEventNotification::OnShutdown);
        EXPECT_EQ(client.Receive(), 'e');
        EXPECT_EQ(ConnectionCount(owner), 1u);

        client.Kill();
        client.Join();
        // The kill alone removes nothing; this delivery is what discovers the dead subscriber.
        // Removal may finish after Raise returns, so the count is polled up to a deadline.
        owner->point.Raise(&IORBEventNotification::OnShutdown);
        const auto deadline = std::chrono::steady_clock::now() + Testing::kPatience;
        while (ConnectionCount(owner) != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_EQ(ConnectionCount(owner), 0u);
    }
    Platform::CoRevokeClassObject(classCookie);
}

} // namespace
