// Cutting an object off from its holders in other processes: the holder's next call on it
// fails with RPC_E_DISCONNECTED, its release is not taken for a malformed frame, and the
// connection and the holder's other objects keep working.
#include "Platform/Ipc/Client.h"
#include "Platform/Ipc/Disconnect.h"
#include "Platform/Ipc/Server.h"
#include "Platform/Ipc/tests/TestObjects.h"

#include "Platform/Com/ClassRegistry.h"
#include "Testing/ChildProcess.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace Platform;
using namespace IpcTest;
using Testing::ChildProcess;

class DisconnectObjectTest : public Testing::TempStateRootTest {};

TEST_F(DisconnectObjectTest, TheHolderElsewhereGetsDisconnectedAndTheConnectionStays)
{
    const std::string name = "probe-cut-" + std::to_string(::getpid());
    // Forked before this process has any thread of the channel: a fork copies no thread.
    ChildProcess client([name](int channel) {
        if (Testing::ChildReceive(channel) != 'g')
            return 3;
        ComPtr<IProbe> probe, child;
        if (FAILED(Ipc::CreateRemoteInstance(name, CLSID_Probe, IID_IProbe, probe.PutVoid())) ||
            FAILED(probe->Child(Bstr(u"other"), child.Put())))
            return 1;
        Testing::ChildSend(channel, 'h');
        if (Testing::ChildReceive(channel) != 'c')
            return 4;
        Bstr same;
        std::int32_t length = 0;
        const bool cut = probe->Echo(Bstr(u"x"), &same, &length) == RPC_E_DISCONNECTED;
        probe = nullptr; // its release must not end the connection
        Bstr childName;
        const bool otherWorks = child->get_Name(&childName) == S_OK && childName == Bstr(u"other");
        Testing::ChildSend(channel, cut && otherWorks ? 'y' : 'n');
        Testing::ChildReceive(channel);
        return 0;
    });
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Probe, MakeClassFactory(&CreatorOf<CProbe>, FactoryKind::Singleton).Get(),
                                    CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    Ipc::Server server(name);
    client.Send('g');
    ASSERT_EQ(client.Receive(), 'h');
    ComPtr<IProbe> probe; // the same object the client holds
    ASSERT_EQ(CoCreateInstance(CLSID_Probe, nullptr, CLSCTX_ALL, IID_IProbe, probe.PutVoid()), S_OK);

    EXPECT_EQ(Ipc::DisconnectObject(probe.Get()), 1u);
    EXPECT_EQ(Ipc::DisconnectObject(probe.Get()), 0u) << "nobody elsewhere holds it any more";
    EXPECT_EQ(Ipc::DisconnectObject(nullptr), 0u);

    client.Send('c');
    EXPECT_EQ(client.Receive(), 'y');
    // Holders in this process keep their object.
    Bstr own;
    EXPECT_EQ(probe->get_Name(&own), S_OK);
    client.Send('q');
    client.Join();
    probe = nullptr;
    CoRevokeClassObject(cookie);
}

} // namespace
