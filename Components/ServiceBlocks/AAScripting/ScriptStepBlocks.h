// The scripting step blocks: the scripting action block, which runs an auto-attendant
// action's script after the block's script library in a script host of its own and turns
// the branch the script chose into the action's transition, and the run-in-parallel block,
// which starts another block in the background with a stop event of its own.
//
// The action's scripts reach the system through the run-time object (IRuntime), added to the
// host as the named item "Kelvo" with global members; behind every run's run-time object
// stands the block's one startup object with the named entries of its configuration.
#pragma once
#include "Components/ServiceBlocks/ScriptHost/ScriptLibrary.h"
#include "Components/ServiceBlocks/Scripting/Scripting.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/EventLog/EventLog.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace KELvo::ScriptStep {

using namespace KELvo::ServiceBlocks;
using ScriptHost::CScriptLibrary;

constexpr char kEventSource[] = "Auto Attendant Scripting Action";
constexpr char16_t kEventSource16[] = u"Auto Attendant Scripting Action";

// A subscription of a notification sink to an event object's connection point, ended when it
// goes.
class StopSubscription {
public:
    StopSubscription(IEventObject* event, IEventObjectNotification* sink);
    ~StopSubscription();
    StopSubscription(const StopSubscription&) = delete;
    StopSubscription& operator=(const StopSubscription&) = delete;

private:
    ComPtr<Platform::IConnectionPoint> point_;
    Platform::DWORD cookie_ = 0;
};

// The members every IRuntime object answers the same way; each returns E_NOTIMPL unless the
// object overrides it.
template <class Impl>
using RuntimeObject = Platform::ComObject<Impl, Platform::DispatchImpl<IRuntime>,
                                          Platform::Via<IStartup, Platform::DispatchImpl<IRuntime>>,
                                          Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IRuntime>>,
                                          Platform::ISupportErrorInfo>;

// The startup object: the named entries of the block's configuration and the members that
// need nothing of a run.
class CStartup final : public RuntimeObject<CStartup> {
public:
    // Fills the named entries from the configuration's Value_, ServiceBlock_ and
    // ActiveObject_ properties; a property that cannot be read fails it.
    explicit CStartup(IConfigObjectReader* reader);

    HRESULT CreateContext(Platform::IDispatch** ppContext) override;
    HRESULT AddProperty(Platform::IDispatch* pContext, const Bstr& strName, const Variant* pvValue) override;
    HRESULT DeleteProperty(Platform::IDispatch* pContext, const Bstr& strName) override;
    HRESULT GetValue(const Bstr& strName, Variant* pValue) override;
    HRESULT get_StartupData(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT OutputDebugString(const Bstr& text, Platform::VARIANT_BOOL bShowMsgBox) override;
    HRESULT QueryDispatchInterface(const Bstr& pIID, Platform::IDispatch* object, Platform::IDispatch** ppReturned) override;
    HRESULT GetTickCount(std::int32_t* plTicks) override;
    HRESULT FormatMessage(const Bstr&, std::int32_t, std::int32_t, const Variant*, Bstr*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT DebugBreak() override { return Platform::E_NOTIMPL; }
    HRESULT SetDebugInfo(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Quit(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT ReadSetting(const Bstr&, const Variant*, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT WriteSetting(const Bstr&, const Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT ReportEventlogMessage(const Bstr&, Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT RunServiceBlock(const Bstr&, Platform::IDispatch*, std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT GetActiveObject(const Bstr& strName, IUnknown** ppObject) override;
    HRESULT get_Params(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Session(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Service(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_StopEvent(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Branch(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT put_Branch(std::int32_t) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsStopEnabled(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT put_IsStopEnabled(Platform::VARIANT_BOOL) override { return Platform::E_NOTIMPL; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // Fixed once built: read by every run at once without a lock.
    std::map<std::u16string, Variant> entries_;
};

// What a run hands its run-time object.
struct RunContext {
    ComPtr<IRuntime> startup;
    ComPtr<IDispatchEx> params, session, service;
    ComPtr<IEventObject> stop;
    CScriptLibrary* host = nullptr;
    std::atomic<Platform::VARIANT_BOOL>* stopEnabled = nullptr;
};

// The run-time object of one run.
class CRuntime final : public RuntimeObject<CRuntime> {
public:
    explicit CRuntime(RunContext context) : c_(std::move(context)) {}

    std::int32_t Branch() const { return branch_; }

    HRESULT CreateContext(Platform::IDispatch** p) override { return Forwarded(c_.startup->CreateContext(p)); }
    HRESULT AddProperty(Platform::IDispatch* c, const Bstr& n, const Variant* v) override
    {
        return Forwarded(c_.startup->AddProperty(c, n, v));
    }
    HRESULT DeleteProperty(Platform::IDispatch* c, const Bstr& n) override
    {
        return Forwarded(c_.startup->DeleteProperty(c, n));
    }
    HRESULT GetValue(const Bstr& n, Variant* v) override { return Forwarded(c_.startup->GetValue(n, v)); }
    HRESULT get_StartupData(Platform::IDispatch**) override { return Platform::E_NOTIMPL; }
    HRESULT OutputDebugString(const Bstr& t, Platform::VARIANT_BOOL b) override
    {
        return Forwarded(c_.startup->OutputDebugString(t, b));
    }
    HRESULT QueryDispatchInterface(const Bstr& i, Platform::IDispatch* o, Platform::IDispatch** r) override
    {
        return Forwarded(c_.startup->QueryDispatchInterface(i, o, r));
    }
    HRESULT GetTickCount(std::int32_t* t) override { return Forwarded(c_.startup->GetTickCount(t)); }
    HRESULT FormatMessage(const Bstr& d, std::int32_t i, std::int32_t l, const Variant* p, Bstr* m) override
    {
        return Forwarded(c_.startup->FormatMessage(d, i, l, p, m));
    }
    HRESULT DebugBreak() override { return Platform::E_NOTIMPL; }
    HRESULT SetDebugInfo(const Bstr&, const Bstr&) override { return Platform::E_NOTIMPL; }
    HRESULT Quit(std::int32_t nResultCode) override;
    HRESULT ReadSetting(const Bstr&, const Variant*, Variant*) override { return Platform::S_OK; }
    HRESULT WriteSetting(const Bstr&, const Variant*) override { return Platform::S_OK; }
    HRESULT ReportEventlogMessage(const Bstr& message, Platform::VARIANT_BOOL warning) override;
    HRESULT RunServiceBlock(const Bstr& strName, Platform::IDispatch* pParams, std::int32_t* plResult) override;
    HRESULT GetActiveObject(const Bstr& n, IUnknown** o) override { return Forwarded(c_.startup->GetActiveObject(n, o)); }
    HRESULT get_Params(Platform::IDispatch** pp) override { return Give(c_.params.Get(), pp); }
    HRESULT get_Session(Platform::IDispatch** pp) override { return Give(c_.session.Get(), pp); }
    HRESULT get_Service(Platform::IDispatch** pp) override { return Give(c_.service.Get(), pp); }
    HRESULT get_StopEvent(Platform::IDispatch** pp) override { return Give(c_.stop.Get(), pp); }
    HRESULT get_Branch(std::int32_t* plBranch) override;
    HRESULT put_Branch(std::int32_t lBranch) override
    {
        branch_ = lBranch;
        return Platform::S_OK;
    }
    HRESULT get_IsStopEnabled(Platform::VARIANT_BOOL* pbEnabled) override;
    HRESULT put_IsStopEnabled(Platform::VARIANT_BOOL bEnabled) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // A failure of the startup object keeps the error information it set.
    static HRESULT Forwarded(HRESULT hr) { return hr; }
    static HRESULT Give(Platform::IDispatch* object, Platform::IDispatch** out);

    RunContext c_;
    std::atomic<std::int32_t> branch_{0};
};

class CAction;

class CActionRun final : public CWorkingObject<CActionRun, CAction> {
public:
    using CWorkingObject::CWorkingObject;

    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    HRESULT OnEvent(Platform::VARIANT_BOOL bLateAdvise) override;

private:
    std::int32_t Steps(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);

    CScriptLibrary host_;
    std::atomic<bool> stopSignal_{false};
    std::atomic<Platform::VARIANT_BOOL> stopEnabled_{Platform::VARIANT_TRUE};
};

class CAction final : public CBlock<CAction, CActionRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 0; }
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;

    // For the working objects: both fixed after Load.
    const CScriptLibrary* Library() const { return library_.get(); }
    IRuntime* Startup() const { return startup_.Get(); }

private:
    std::unique_ptr<CScriptLibrary> library_;
    ComPtr<IRuntime> startup_;
};

class CParallel;

class CParallelRun final : public CWorkingObject<CParallelRun, CParallel> {
public:
    using CWorkingObject::CWorkingObject;

    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    HRESULT OnEvent(Platform::VARIANT_BOOL bLateAdvise) override;

private:
    struct WorkItem;
    static std::uint32_t RunWorkItem(void* context);
    void RunInParallel(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    ComPtr<IEventObject> ParallelStop();

    std::mutex lock_;
    ComPtr<IEventObject> parallelStop_;
};

class CParallel final : public CBlock<CParallel, CParallelRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ComPtr<IWorkingObjectPool> Parallel() const { return parallel_; }

private:
    ComPtr<IWorkingObjectPool> parallel_;
};

// Writes the library's last script error under the module's source: the given id for a script
// error, 0xC0040485 for a file not found. False when the library holds no error.
bool ReportScriptError(const CScriptLibrary& library, std::uint32_t id, bool asWarning);
// Writes an event of the module's source.
void ReportStepEvent(Platform::EventLog::EventType type, std::uint32_t id, std::vector<std::string> inserts) noexcept;

} // namespace KELvo::ScriptStep
