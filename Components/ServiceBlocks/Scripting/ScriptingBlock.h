// The scripting service block: a block whose behaviour is a script. Load compiles the run
// script once (the process's script registry keeps the program), gathers the named values
// of the configuration (Value_, ServiceBlock_, ActiveObject_ and TypeLib_ properties) and runs
// the optional startup script with the block as the named item "Kelvo" (IStartup). Every
// run executes a fresh copy of the program with the working object as "Kelvo" (IRuntime) and
// returns the Branch the script chose; the session's stop event interrupts the script while
// IsStopEnabled is true.
//
// Locks: the block's lock (startup engine, startup data, named values while unloading) comes
// before a working object's lock (its engine); a script runs with neither held.
#pragma once
#include "Components/ServiceBlocks/Scripting/Scripting.h"
#include "Components/ServiceBlocks/ServiceBlock.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Script/ScriptEngine.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo::Scripting {

using namespace KELvo::ServiceBlocks;
using Platform::Script::ScriptEngine;
using Platform::Script::ScriptError;

constexpr char16_t kScriptingSource[] = u"Kelvo Scripting Service Block";

class CScripting;

class CScriptingRun final
    : public CWorkingObject<CScriptingRun, CScripting, Platform::DispatchImpl<IRuntime>,
                            Platform::Via<IStartup, Platform::DispatchImpl<IRuntime>>,
                            Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IRuntime>>>,
      public Platform::Script::ScriptSite {
public:
    using CWorkingObject::CWorkingObject;
    ~CScriptingRun() override;

    std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
    void OnDeactivate();
    HRESULT OnEvent(Platform::VARIANT_BOOL bLateAdvise) override;

    // The site of the run's engine.
    HRESULT GetItemObject(std::u16string_view name, ComPtr<IUnknown>* object) override;
    void OnScriptError(const ScriptError& error) override;

    // IStartup: answered by the block, except Quit.
    HRESULT CreateContext(Platform::IDispatch** ppContext) override;
    HRESULT AddProperty(Platform::IDispatch* pContext, const Bstr& strName, const Variant* pvValue) override;
    HRESULT DeleteProperty(Platform::IDispatch* pContext, const Bstr& strName) override;
    HRESULT GetValue(const Bstr& strName, Variant* pValue) override;
    HRESULT get_StartupData(Platform::IDispatch** ppData) override;
    HRESULT OutputDebugString(const Bstr& text, Platform::VARIANT_BOOL bShowMsgBox) override;
    HRESULT QueryDispatchInterface(const Bstr& pIID, Platform::IDispatch* object, Platform::IDispatch** ppReturned) override;
    HRESULT GetTickCount(std::int32_t* plTicks) override;
    HRESULT FormatMessage(const Bstr& dll, std::int32_t id, std::int32_t lang, const Variant* params, Bstr* message) override;
    HRESULT DebugBreak() override { return Platform::S_OK; }
    HRESULT SetDebugInfo(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT Quit(std::int32_t nResultCode) override;
    HRESULT ReadSetting(const Bstr& name, const Variant* pDefault, Variant* pValue) override;
    HRESULT WriteSetting(const Bstr& name, const Variant* pValue) override;
    HRESULT ReportEventlogMessage(const Bstr& message, Platform::VARIANT_BOOL warning) override;

    // IRuntime.
    HRESULT RunServiceBlock(const Bstr& strName, Platform::IDispatch* pParams, std::int32_t* plResult) override;
    HRESULT GetActiveObject(const Bstr& strName, IUnknown** ppObject) override;
    HRESULT get_Params(Platform::IDispatch** pp) override { return Give(params_.Get(), pp); }
    HRESULT get_Session(Platform::IDispatch** pp) override { return Give(session_.Get(), pp); }
    HRESULT get_Service(Platform::IDispatch** pp) override { return Give(service_.Get(), pp); }
    HRESULT get_StopEvent(Platform::IDispatch** pp) override { return Give(stop_.Get(), pp); }
    HRESULT get_Branch(std::int32_t* plBranch) override;
    HRESULT put_Branch(std::int32_t lBranch) override;
    HRESULT get_IsStopEnabled(Platform::VARIANT_BOOL* pbEnabled) override;
    HRESULT put_IsStopEnabled(Platform::VARIANT_BOOL bEnabled) override;

private:
    static HRESULT Give(Platform::IDispatch* object, Platform::IDispatch** out);
    // Interrupts the running script with the code; nothing when no engine runs.
    void Stop(std::int32_t code);
    void ReleaseRun();

    std::mutex lock_; // the engine and the stopping flag
    std::unique_ptr<ScriptEngine> engine_;
    bool stopping_ = false;
    ComPtr<IDispatchEx> service_, session_, params_;
    ComPtr<IEventObject> stop_;
    std::atomic<std::int32_t> branch_{0};
    std::atomic<bool> stopEnabled_{true};
};

class CScripting final
    : public CBlock<CScripting, CScriptingRun, Platform::DispatchImpl<IStartup>,
                    Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IStartup>>>,
      public Platform::Script::ScriptSite {
public:
    ~CScripting() override;

    std::int32_t LoadConfig(IConfigObjectReader* reader);
    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override;
    HRESULT Unload() override;

    // The site of the startup engine.
    HRESULT GetItemObject(std::u16string_view name, ComPtr<IUnknown>* object) override;
    void OnScriptError(const ScriptError& error) override;

    // IStartup of the startup script (and, through the working objects, of run scripts).
    HRESULT CreateContext(Platform::IDispatch** ppContext) override;
    HRESULT AddProperty(Platform::IDispatch* pContext, const Bstr& strName, const Variant* pvValue) override;
    HRESULT DeleteProperty(Platform::IDispatch* pContext, const Bstr& strName) override;
    HRESULT GetValue(const Bstr& strName, Variant* pValue) override;
    HRESULT get_StartupData(Platform::IDispatch** ppData) override;
    HRESULT OutputDebugString(const Bstr& text, Platform::VARIANT_BOOL bShowMsgBox) override;
    HRESULT QueryDispatchInterface(const Bstr& pIID, Platform::IDispatch* object, Platform::IDispatch** ppReturned) override;
    HRESULT GetTickCount(std::int32_t* plTicks) override;
    HRESULT FormatMessage(const Bstr& dll, std::int32_t id, std::int32_t lang, const Variant* params, Bstr* message) override;
    HRESULT DebugBreak() override { return Platform::S_OK; }
    HRESULT SetDebugInfo(const Bstr&, const Bstr&) override { return Platform::S_OK; }
    HRESULT Quit(std::int32_t nResultCode) override;
    HRESULT ReadSetting(const Bstr& name, const Variant* pDefault, Variant* pValue) override;
    HRESULT WriteSetting(const Bstr& name, const Variant* pValue) override;
    HRESULT ReportEventlogMessage(const Bstr& message, Platform::VARIANT_BOOL warning) override;

    // For the working objects.
    bool Loaded();
    std::unique_ptr<ScriptEngine> TakeEngine();
    const std::vector<std::pair<Platform::GUID, Platform::WORD>>& TypeLibs() const { return typeLibs_; }
    std::int32_t Branches() const { return branches_; }
    bool ProcessStopEvent() const { return processStopEvent_ != 0; }
    // The named value, or E_INVALIDARG.
    Variant NamedValue(const Bstr& name);
    // Writes the script error to the event log (and the debug trace) as the settings say.
    void Report(const ScriptError& error);

private:
    void LoadSteps(IConfigObjectReader* reader, std::uint32_t& step);
    void GatherNamedValues(IConfigObjectReader* reader);
    void RunStartupScript();

    std::mutex lock_;
    Bstr script_, displayName_, language_, startupScript_;
    std::int32_t branches_ = 0;
    std::uint8_t processStopEvent_ = 1;
    std::map<std::u16string, Variant> namedValues_;
    std::vector<std::pair<Platform::GUID, Platform::WORD>> typeLibs_; // library and major version (minor 0)
    std::unique_ptr<ScriptEngine> loadEngine_;              // the compiled run script; null: not loaded
    std::unique_ptr<ScriptEngine> startupEngine_;           // while the startup script runs
    ComPtr<IDispatchEx> startupData_;
    bool startup_ = false, quit_ = false;
    std::int32_t startupResult_ = 0;
};

} // namespace KELvo::Scripting
