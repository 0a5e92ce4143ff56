// A channel server on a free loopback port with the scripted sign-on package, the test
// remote object published as "Remote" and the test dispatch object as "Disp", and a monitor
// that writes down every connection event.
#pragma once
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/RemoteServer.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Testing/RemoteTestObjects.h"
#include "Testing/ScriptedSecurityPackage.h"
#include "Testing/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RemoteLinkTesting {

using namespace KELvo::RemoteLink;

// Sign-on script for the package. Tests expect the name as the login name and the first SID as the
// caller the server objects see.
inline constexpr const char* kAlice = "user KELVO\\alice S-1-5-21-1-2-3-1104 S-1-5-21-1-2-3-513";

class CRecordingEvents final : public IConnectionEvents {
public:
    void OnConnectionDropped(KELvo::IKelvoConnectionInfo*) override { Add("dropped"); }
    void OnNewConnection(KELvo::IKelvoConnectionInfo*) override { Add("new"); }
    void OnAuthenticationFailed(KELvo::IKelvoConnectionInfo*) override { Add("refused"); }
    void OnAuthenticationCompleted(KELvo::IKelvoConnectionInfo*) override { Add("signed on"); }

    // Returns after n events or when patience runs out, so the copy may hold fewer or more than n
    // and callers must check what they got.
    std::vector<std::string> Wait(std::size_t n)
    {
        std::unique_lock g(lock_);
        changed_.wait_for(g, Testing::kPatience, [&] { return events_.size() >= n; });
        return events_;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard g(lock_);
        return events_;
    }

private:
    // The server may report from its own threads while the test reads, so events_ is touched only
    // under lock_.
    void Add(const char* e)
    {
        std::lock_guard g(lock_);
        events_.push_back(e);
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// The value of an MK_Call reply (call) or an MK_Invoke reply.
inline Platform::Variant ValueOf(const Message& m, bool call)
{
    CClientTable table;
    BodyReader in(m.body);
    // A call reply repeats the method name before the value; an invoke reply starts with the
    // number of out values. That count is skipped, so the value read is the return value only when
    // there are no out arguments.
    if (call) in.TerminatedString();
    else in.U32();
    Platform::Variant v;
    ReadValue(in, table, &v);
    return v;
}

inline std::uint32_t IdIn(const Platform::Variant& v) { return CClientTable::IdOf(v.Unknown()); }

class ChannelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        package_ = Testing::ScriptedSecurityPackage::Register();
        remote_ = Testing::CTestRemoteObject::Make();
        disp_ = Testing::CTestDispatchObject::Make();
        server_ = std::make_unique<CRemoteServer>();
        // Port 0 lets the system pick a free one; Connect asks for BoundPort, which is known once
        // the server has started.
        server_->port = 0;
        server_->package = Testing::ScriptedSecurityPackage::kName;
        // Derived fixtures change the limits here, before Start, so the first connection is
        // already held to them.
        Configure(server_->limits);
        server_->SetMonitor(&events_);
        server_->RegisterRemoteObject(u"Remote", remote_.Get());
        server_->RegisterDispatchObject(u"Disp", disp_.Get());
        server_->Start();
    }
    void TearDown() override { server_.reset(); }
    virtual void Configure(ServerLimits&) {}

    std::unique_ptr<CRemoteClient> Connect(std::uint16_t version = kServerVersion, const std::string& from = {})
    {
        return std::make_unique<CRemoteClient>("127.0.0.1", server_->BoundPort(), version, from);
    }
    // A client signed on as alice.
    std::unique_ptr<CRemoteClient> SignedOn(const char* token = kAlice)
    {
        auto c = Connect();
        // EXPECT rather than ASSERT, since a function returning a value cannot use ASSERT; a
        // failed sign-on still hands back the client.
        EXPECT_EQ(c->SignOn(token), 0);
        return c;
    }

    std::shared_ptr<Testing::ScriptedSecurityPackage> package_;
    Platform::ComPtr<Testing::CTestRemoteObject> remote_;
    Platform::ComPtr<Testing::CTestDispatchObject> disp_;
    // The server keeps a plain pointer to this monitor. Members are destroyed in reverse order, so
    // it must stay declared before server_.
    CRecordingEvents events_;
    std::unique_ptr<CRemoteServer> server_;
};

} // namespace RemoteLinkTesting
