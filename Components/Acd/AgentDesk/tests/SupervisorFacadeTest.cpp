// The supervisor facade: administrators only, and nothing reached before the role check;
// no methods.
#include "Components/Acd/AgentDesk/SupervisorFacade.h"
#include "Components/Acd/AgentDesk/tests/AccessorFixture.h"
#include "Components/Acd/RosterEnum/UserEnumerator.h"

#include <atomic>

namespace KELvo::Acd::Desk::Tests {
namespace {

using namespace Platform;

// Counts the attempts to create a distributor connection through the class object. It is shared by
// the whole program, so SetUp sets it back to 0 for each case.
std::atomic<int> g_connectionsMade{0};

// Counts before it calls the real creator, so an attempt that fails is counted too.
HRESULT CountedConnection(IUnknown* outer, REFIID riid, void** ppv)
{
    ++g_connectionsMade;
    return Acd::CACDConnection::Create(outer, riid, ppv);
}

class SupervisorFacadeTest : public AccessorFixture {
protected:
    // The fixture has already registered the connection class, so that registration is revoked
    // before the counting one takes its place under the same cookie variable. The counter is
    // cleared last, which leaves out anything created during set-up.
    void SetUp() override
    {
        AccessorFixture::SetUp();
        Platform::CoRevokeClassObject(connectionCookie_);
        Acd::Tests::RegisterClassObject(Acd::CLSID_ACDConnection, &CountedConnection, &connectionCookie_);
        g_connectionsMade = 0;
    }
    HRESULT Create(const Token& token, ComPtr<IKelvoRemoteObject>& out, std::string* description)
    {
        // Starts as a failure, so a body that did not run cannot pass for success. The description
        // is read inside the same call, before other work can replace the error information.
        HRESULT hr = E_FAIL;
        As("KELVO\\boss", token, [&] {
            hr = CSupervisorFacade::CreateInstance(nullptr, IKelvoRemoteObject::iid, out.PutVoid());
            *description = FAILED(hr) ? LastDescription() : std::string();
        });
        return hr;
    }
};

TEST_P(SupervisorFacadeTest, AdministratorsOnly)
{
    Platform::DWORD enumeratorCookie = 0;
    // Creation by an administrator needs this class; revoking it later makes creation fail at a
    // point behind the role check.
    Acd::Tests::RegisterClassObject(CLSID_UserEnumeratorClass, &Platform::CreatorOf<Roster::CUserEnumerator>,
                                    &enumeratorCookie);
    ComPtr<IKelvoRemoteObject> facade;
    std::string description;
    for (const Token* refused : {&kAgentToken, &kSupervisor}) {
        EXPECT_EQ(Create(*refused, facade, &description), E_ACCESSDENIED);
        EXPECT_EQ(description, "Assertion failed - KELvo::Security::IsCallerInRole (KELVO_ROLE_KELVO_ADMINS)");
    }
    EXPECT_EQ(g_connectionsMade.load(), 0) << "no distributor connection for a refused caller";

    ASSERT_EQ(Create(kAdministrator, facade, &description), S_OK);
    EXPECT_EQ(g_connectionsMade.load(), 1);
    struct Case {
        const char16_t* name;
        // An empty name is answered like an unknown method, while a null one is an invalid
        // argument.
        HRESULT expected;
    } cases[] = {{u"get_Users", KELVO_HR(0x8007007F)}, {u"", KELVO_HR(0x8007007F)}, {nullptr, E_INVALIDARG}};
    for (const auto& c : cases) {
        Variant out;
        EXPECT_EQ(facade->InvokeMethod(c.name ? Bstr(c.name) : Bstr(), nullptr, &out), c.expected);
    }
    // Empties the pointer, so the next Create starts without an object from the earlier success.
    facade.Reset();

    // Past the role check any failure is a refusal without more said.
    Platform::CoRevokeClassObject(enumeratorCookie);
    // The code is the same as for a refused role; only the empty description tells the two apart.
    EXPECT_EQ(Create(kAdministrator, facade, &description), E_ACCESSDENIED);
    EXPECT_EQ(description, "");
}

INSTANTIATE_TEST_SUITE_P(Sqlite, SupervisorFacadeTest, ::testing::Values(Acd::Tests::Backend::Sqlite),
                         Acd::Tests::BackendName);

} // namespace
} // namespace KELvo::Acd::Desk::Tests
