// The calls a client makes run on the process thread pool, each as one work item that acts
// for the client (the client's token is the caller's and the impersonated one) and sends
// its reply when done. A work item holds its connection; when the connection closed
// meanwhile, the call still runs and its reply goes nowhere.
#pragma once
#include "Components/ClientServer/RemoteLink/RemoteConnection.h"
#include "Components/Crew/SerialTaskQueue.h"

#include <memory>
#include <string>
#include <vector>

namespace KELvo::RemoteLink {

class CConnectionWork : public CTask {
public:
    CConnectionWork(CRemoteConnection* connection, const MessageHeader& request);
    ~CConnectionWork() noexcept(false) override;
    CRemoteConnection* Connection() const { return connection_.Get(); }

protected:
    // The client's token and account, or E_ACCESSDENIED when it has none to act with.
    Platform::Security::Token ClientToken(std::string* account);

    Platform::ComPtr<CRemoteConnection> connection_;
    MessageHeader request_;
};

// MK_Call: a remote object's method, or the creation of one.
class CCallWork final : public CConnectionWork {
public:
    using CConnectionWork::CConnectionWork;
    void Run() override;

    Platform::ComPtr<Platform::IUnknown> target; // IKelvoRemoteObject, or none
    std::u16string name;
    Platform::Variant value;
    bool wantResult = false;

private:
    // The call itself, as the client.
    void Serve();
};

// MK_Invoke and MK_InvokeNamed: a dispatch object's member.
class CInvokeWork final : public CConnectionWork {
public:
    using CConnectionWork::CConnectionWork;
    // Reads the invocation; raises E_INVALIDARG for a body that does not hold one.
    void Parse(std::span<const std::uint8_t> body, bool named);
    void Run() override;

    Platform::ComPtr<Platform::IDispatch> target;

private:
    Platform::DISPID member_ = 0;
    Platform::WORD flags_ = 0;
    bool wantResult_ = false;
    std::vector<std::uint16_t> argFlags_; // without a leading retval word
    std::vector<Platform::Variant> args_; // DISPPARAMS order
    std::vector<Platform::DISPID> named_;
};

// Hands the work to the pool, counting it against the connection.
void QueueWork(std::unique_ptr<CConnectionWork> work);

// The object published under the name, else a new object of the class of that ProgID when
// the suite's settings allow clients to create it (RemoteLink\Creatable\<ProgID>);
// E_ACCESSDENIED otherwise, before the class is touched.
Platform::ComPtr<Platform::IUnknown> FindOrCreate(CRemoteServer* server, const std::u16string& name, bool dispatch);

} // namespace KELvo::RemoteLink
