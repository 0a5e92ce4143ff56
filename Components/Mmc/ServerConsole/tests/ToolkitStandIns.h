// Stand-ins of the toolkit's connection and numbering scheme, and of the object manager and
// the virtual PBX, and of the objects a security page stores into, for the snap-in's model:
// each records the calls the model makes.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit_proxy.h"
#include "Components/Mmc/ServerConsole/Security/SecurityTexts.h"
#include "Components/Mmc/ServerConsole/ServerConnection.h"
#include "Components/Orb/Orb_proxy.h"
#include "Components/Switchboard/Model/KELvoSwitchboard_proxy.h"
#include "Platform/Com/ErrorInfo.h"

#include <set>
#include <string>
#include <vector>

namespace KELvo::ServerConsole::Tests {

using namespace Platform;

// Fails with hr, leaving an error object with the description on the thread, as a
// component's method boundary does.
inline HRESULT FailWith(HRESULT hr, std::u16string_view description)
{
    (void)SetErrorInfo(0, ComError(hr, description).Info().Get());
    // Handing the code back lets a caller set the error object and return in a single statement.
    return hr;
}

// Answers from a set of used addresses: an address in the set is taken, and any other is
// available.
class CSchemeStandIn final : public ICtkNumberingSchemeForwarder {
public:
    HRESULT IsAddressAvailable(const Bstr& address, VARIANT_BOOL* available) override
    {
        // Counted before the failure check, so failed questions are counted too. On failure the
        // output is left unwritten, and the caller has only the result to go by.
        ++asked;
        if (FAILED(failure)) return FailWith(failure, u"The numbering scheme cannot be read");
        *available = used.count(std::u16string(address.View())) ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    std::set<std::u16string> used;
    HRESULT failure = S_OK;
    int asked = 0;
};

// Serves as both the forwarder and the connection behind it, and writes down the transaction calls
// in the order they arrive, so a test can check the sequence.
class CConnectionStandIn final : public ICtkConnectionForwarder {
public:
    CConnectionStandIn() : scheme(ComPtr<CSchemeStandIn>(new CSchemeStandIn)) {}
    HRESULT get_CtkConnection(ICtkConnection** connection) override
    {
        // The connection returned is this object itself. The reference added here belongs to the
        // caller, who must release it.
        AddRef();
        *connection = this;
        return S_OK;
    }
    HRESULT get_NumberingScheme(ICtkNumberingScheme** out) override
    {
        scheme->AddRef();
        *out = scheme.Get();
        return S_OK;
    }
    // The timeout becomes part of the note: a call with 500 is kept as "LockUpdate 500".
    HRESULT LockUpdate(std::int32_t timeout) override { return Note("LockUpdate " + std::to_string(timeout)); }
    HRESULT Refresh() override { return Note("Refresh"); }
    HRESULT CommitTransaction() override
    {
        // Noted before the result is decided, so a commit that fails still appears among the
        // calls. A failing commitResult also leaves commitText on the thread as the error's
        // description.
        calls.push_back("CommitTransaction");
        return FAILED(commitResult) ? FailWith(commitResult, commitText) : S_OK;
    }
    HRESULT RollbackTransaction() override { return Note("RollbackTransaction"); }

    HRESULT Note(std::string call)
    {
        calls.push_back(std::move(call));
        return S_OK;
    }
    // Held for the whole life of the connection, so a test can fill in the used addresses or a
    // failure before or after the model has fetched the scheme.
    ComPtr<CSchemeStandIn> scheme;
    std::vector<std::string> calls;
    HRESULT commitResult = S_OK;
    std::u16string commitText;
};

// Makes a new connection for each request and records the mode asked for, including that of a
// refused request.
class CKitStandIn final : public ISettingsKitForwarder {
public:
    HRESULT get_Connection(std::int32_t mode, IUnknown* existing, ICtkConnection** out) override
    {
        modes.push_back(mode);
        // Only a fresh connection is offered; passing an existing one is refused, and the output
        // stays unwritten.
        if (existing) return E_INVALIDARG;
        ComPtr<CConnectionStandIn> connection = ComPtr<CConnectionStandIn>(new CConnectionStandIn);
        // This reference is for the caller. The local pointer gives up its own when the function
        // returns, and the object lives on through the caller's.
        connection->AddRef();
        *out = connection.Get();
        return S_OK;
    }
    std::vector<std::int32_t> modes;
};

class CPbxStandIn final : public IVirtualPBXForwarder {};

class CPoolStandIn final : public IWorkingObjectPoolForwarder {
public:
    HRESULT Get2(const IID& iid, void** out) override
    {
        // Knows one interface only. The cast further down must name that same interface, because
        // the output is a void pointer and the caller will read it as the type it asked for.
        if (iid != IVirtualPBX::iid) return E_NOINTERFACE;
        ComPtr<CPbxStandIn> pbx = ComPtr<CPbxStandIn>(new CPbxStandIn);
        pbx->AddRef();
        *out = static_cast<IVirtualPBX*>(pbx.Get());
        return S_OK;
    }
};

// Records each path with its load flag and can hand out a pool for the path "Switchboard" alone.
class CManagerStandIn final : public IActiveObjectManagerForwarder {
public:
    HRESULT _GetActiveObjectByPath(const Bstr& path, VARIANT_BOOL load, const IID& iid, void** out) override
    {
        paths.push_back(std::u16string(path.View()));
        loads.push_back(load);
        *out = nullptr;
        // A path that is not found is answered with S_OK and a null pointer, so the caller has to
        // check the pointer as well as the result. Clearing hasSwitchboard gives the same answer
        // for the switchboard.
        if (!hasSwitchboard || path.View() != u"Switchboard" || iid != IID_IWorkingObjectPool) return S_OK;
        ComPtr<CPoolStandIn> pool = ComPtr<CPoolStandIn>(new CPoolStandIn);
        pool->AddRef();
        *out = static_cast<IWorkingObjectPool*>(pool.Get());
        return S_OK;
    }
    bool hasSwitchboard = true;
    std::vector<std::u16string> paths;
    std::vector<VARIANT_BOOL> loads;
};

// The machine: whether the server is up, and what creating its objects does.
class CReachStandIn final : public IServerReach {
public:
    bool IsServerRunning() override
    {
        ++runningAsked;
        return running;
    }
    HRESULT CreateSettingsKit(ISettingsKit** kit) override
    {
        ++kitsCreated;
        // This failure comes back as a bare code, while the object manager's failure also leaves
        // an error object on the thread. The two cover errors without and with a description.
        if (FAILED(kitFailure)) return kitFailure;
        ComPtr<CKitStandIn> made = ComPtr<CKitStandIn>(new CKitStandIn);
        made->AddRef();
        *kit = made.Get();
        return S_OK;
    }
    HRESULT CreateObjectManager(IActiveObjectManager** out) override
    {
        ++managersCreated;
        if (FAILED(managerFailure)) return FailWith(managerFailure, u"The object manager cannot be started");
        // The same manager is handed out every time, unlike the kit, which is made anew for each
        // call. A test can therefore set it up in advance and read its paths afterwards.
        manager->AddRef();
        *out = manager.Get();
        return S_OK;
    }
    bool running = true;
    HRESULT kitFailure = S_OK;
    HRESULT managerFailure = S_OK;
    int runningAsked = 0;
    int kitsCreated = 0;
    int managersCreated = 0;
    ComPtr<CManagerStandIn> manager = ComPtr<CManagerStandIn>(new CManagerStandIn);
};

// Objects a security page stores into: texts kept, the one at refuse refusing its write.
class CSecurityTargets final : public ISecurityTargets {
public:
    // Starts with n objects, each holding the text "Everyone"; tests that need other texts
    // overwrite them.
    explicit CSecurityTargets(std::size_t n) : texts(n, u"Everyone") {}
    std::size_t Count() override { return texts.size(); }
    // Writes go to a copy, and the texts change only at Commit. A write that throws halfway
    // therefore leaves all the stored texts as they were, and the next Begin replaces the
    // unfinished copy.
    void Begin() override { pending = texts; }
    void Write(std::size_t index, const std::u16string& text) override
    {
        if (index == refuse) throw ComError(E_ACCESSDENIED, std::u16string_view(u"The line is locked"));
        pending[index] = text;
    }
    void Commit() override
    {
        texts = pending;
        ++commits;
    }
    void Rollback() override { ++rollbacks; }
    std::vector<std::u16string> texts, pending;
    // The index whose write throws. The tests use one or two objects, so 99 matches none of them
    // and no write is refused.
    std::size_t refuse = 99;
    int commits = 0, rollbacks = 0;
};

} // namespace KELvo::ServerConsole::Tests
