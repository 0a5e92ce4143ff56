/*
 * Runs a call distributor in the process with three agents and registers a class factory that puts
 * a wrapper around each connection it creates. The wrapped connection hands out wrapped agents,
 * which answer state and role from two sets of login names and forward the rest to the real agent.
 * Those sets are shared by the whole process, so one RulesDistributor should live at a time: the
 * destructor of one empties the names of another. The constructor fills the sets before it
 * registers the factory, and the destructor revokes the factory before it clears them.
 */
#include "Components/Ostrel/OstrelWatch/tests/RulesDistributor.h"

#include "Components/ScenarioEditor/FlowStepQueue/tests/InProcessDistributor.h"

#include <set>
#include <string>

namespace Testing {

namespace {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
namespace Acd = KELvo::Acd;

// Agents as the distributor gives them, but those named in LoggedIn() report a working
// state and those in NoRole() cannot tell their role.
std::set<std::u16string>& LoggedIn()
{
    static std::set<std::u16string> names;
    return names;
}
std::set<std::u16string>& NoRole()
{
    static std::set<std::u16string> names;
    return names;
}

class CAgentView final : public Acd::IACDAgentForwarder {
public:
    // The login is the text the caller asked with, not one read back from the agent, and the sets
    // compare it exactly: "alice" matches, "Alice" does not.
    CAgentView(Acd::IACDAgent* agent, std::u16string login) : IACDAgentForwarder(agent), login_(std::move(login)) {}
    HRESULT get_State(std::int32_t* state) override
    {
        if (LoggedIn().count(login_)) {
            *state = 0x7777;
            return Platform::S_OK;
        }
        return IACDAgentForwarder::get_State(state);
    }
    HRESULT get_AgentRole(Acd::ACDAgentRole* role) override
    {
        // The role is left unwritten here, so a caller must look at the result before the value.
        if (NoRole().count(login_)) return Platform::E_FAIL;
        return IACDAgentForwarder::get_AgentRole(role);
    }

private:
    std::u16string login_;
};

class CConnectionView final : public Acd::IACDConnectionForwarder {
public:
    using IACDConnectionForwarder::IACDConnectionForwarder;
    // An agent is wrapped only when it is fetched by login name. Detach passes the view's
    // reference to the caller, and a failed lookup returns before *agent is written.
    HRESULT GetAgentByLoginName(const Bstr& login, Acd::IACDAgent** agent) override
    {
        ComPtr<Acd::IACDAgent> real;
        const HRESULT hr = IACDConnectionForwarder::GetAgentByLoginName(login, real.Put());
        if (Platform::FAILED(hr)) return hr;
        *agent = ComPtr<Acd::IACDAgent>(new CAgentView(real.Get(), std::u16string(login.View()))).Detach();
        return Platform::S_OK;
    }
};

HRESULT CreateConnectionView(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
{
    ComPtr<Acd::IACDConnection> real;
    // Calls the class's own Create: going through the registered class would come back to this
    // function.
    const HRESULT hr = Acd::CACDConnection::Create(outer, Acd::IID_IACDConnection, real.PutVoid());
    if (Platform::FAILED(hr)) return hr;
    ComPtr<Acd::IACDConnection> view(new CConnectionView(real.Get()));
    // QueryInterface takes the caller's reference; the local one ends on return, so an unsupported
    // riid leaves no view behind.
    return view->QueryInterface(riid, ppv);
}

} // namespace

struct RulesDistributor::Parts {
    InProcessDistributor distributor;
    // 0 means that nothing is registered, and the destructor then skips the revocation.
    Platform::DWORD cookie = 0;
};

RulesDistributor::RulesDistributor() : parts_(std::make_unique<Parts>())
{
    ComPtr<Acd::IACDAgent> agent;
    Acd::IACDAdministratorSession* admin = parts_->distributor.Admin();
    EXPECT_EQ(admin->CreateAgent(Bstr(u"alice"), Bstr(u"Alice"), agent.Put()), Platform::S_OK);
    EXPECT_EQ(admin->CreateAgent(Bstr(u"bob"), Bstr(u"Bob"), agent.Put()), Platform::S_OK);
    // The one pointer is refilled by each CreateAgent, so at this point it holds bob.
    if (agent) EXPECT_EQ(agent->put_AgentType(Acd::ACDAgentType_KnowledgeWorker), Platform::S_OK);
    EXPECT_EQ(admin->CreateAgent(Bstr(u"dave"), Bstr(u"Dave"), agent.Put()), Platform::S_OK);
    LoggedIn() = {u"alice"};
    NoRole() = {u"dave"};
    parts_->distributor.Stop();
    auto factory = Platform::MakeClassFactory(&CreateConnectionView, Platform::FactoryKind::Normal);
    EXPECT_EQ(Platform::CoRegisterClassObject(Acd::CLSID_ACDConnection, factory.Get(), Platform::CLSCTX_INPROC_SERVER,
                                              Platform::REGCLS_MULTIPLEUSE, &parts_->cookie),
              Platform::S_OK);
}

RulesDistributor::~RulesDistributor()
{
    if (parts_->cookie) Platform::CoRevokeClassObject(parts_->cookie);
    LoggedIn().clear();
    NoRole().clear();
}

} // namespace Testing
