/*
 * Runs configured scripts as a service block: CScripting loads and compiles them once, and
 * CScriptingRun executes a fresh clone for each run. Load reads the configuration, compiles the
 * main script, gathers named values, runs the optional startup script and only then registers the
 * program. Execute takes a clone, gives it the "Kelvo" object, listens for the stop event and
 * returns the branch the script left. Each class guards its engine pointer with lock_ and closes
 * engines outside that lock. Runs forward most script calls to the block, so both kinds of script
 * share one implementation.
 */
#include "Components/ServiceBlocks/Scripting/ScriptingBlock.h"

#include "Components/Common/Module/ModuleClock.h"
#include "Components/ServiceBlocks/Scripting/ScriptRegistry.h"
#include "Components/ServiceBlocks/Scripting/ScriptSettings.h"
#include "Components/ServiceBlocks/Scripting/ScriptingMessages.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/TypeLibConstants.h"
#include "Platform/EventLog/EventLog.h"
#include "Platform/EventLog/Format.h"
#include "Platform/Registry/Key.h"

#include <chrono>
#include <cstdio>

namespace KELvo::Scripting {

namespace {

namespace Log = Platform::EventLog;
namespace Reg = Platform::Registry;
using Platform::Script::Interruption;
using Platform::Script::ScriptState;

constexpr char kSettingsKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Scripting";
constexpr char kMessageResourcesKey[] =
    "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\MessageResources";
constexpr char kLocalesKey[] = "Software\\VORQUEN\\Kelvo Communications Suite\\CurrentVersion\\Locales";
constexpr std::uint16_t kCategoryStartup = 3;
// Bounds both the error report, in bytes, and the text FormatMessage returns, in UTF-16 units.
constexpr std::size_t kReportLimit = 1024;
constexpr std::size_t kMaxInserts = 256;
// SCRIPTITEM_GLOBALMEMBERS lets a script call the members of "Kelvo" without naming the object.
constexpr Platform::DWORD kItemFlags = Platform::Script::SCRIPTITEM_ISVISIBLE | Platform::Script::SCRIPTITEM_GLOBALMEMBERS;
constexpr Platform::DWORD kTextFlags = Platform::Script::SCRIPTTEXT_ISVISIBLE | Platform::Script::SCRIPTTEXT_ISPERSISTENT;

const std::string& SourceName()
{
    static const std::string name = Platform::Utf16ToUtf8(kScriptingSource);
    return name;
}

// The module's texts give the source's events.
void ReportScriptingEvent(Log::EventType type, std::uint16_t category, std::uint32_t id,
                          std::vector<std::string> inserts = {}) noexcept
{
    try {
        static std::once_flag registered;
        // If the registration throws, call_once leaves the flag unset, so the next event tries
        // again.
        std::call_once(registered, [] { Log::RegisterSource(SourceName(), Log::ThisModule()); });
        Log::ReportEvent(SourceName(), type, category, id, inserts);
    } catch (...) {
        // An event that cannot be written changes nothing for the caller.
    }
}

// A DWORD of the module's settings; 0 when the key or the value is missing.
bool Setting(const char* name)
{
    Reg::Key key;
    // Stays 0 when the open or the query fails. The registry is read on each call, so a changed
    // setting works without reloading the block.
    std::uint32_t value = 0;
    if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kSettingsKey, key, Reg::KEY_READ) == 0)
        key.QueryDword(name, value);
    return value != 0;
}

// The caption of the module's message boxes and the source of its stop exceptions.
Bstr StopSource()
{
    const std::string text = BlockModule().LoadResourceString(IDS_SCRIPTING_SOURCE);
    return text.empty() ? Bstr(kScriptingSource) : Bstr::FromUtf8(text);
}

Interruption StopException(std::int32_t code)
{
    return {StopSource(), Bstr(u"Stop event fired."), code};
}

// The four IDispatch methods of another interface of an object (the slots every dual
// interface shares), so that a script reaches a dual interface other than the default one.
class CDispatchView final : public Platform::ComObject<CDispatchView, Platform::IDispatch> {
public:
    explicit CDispatchView(ComPtr<IUnknown> itf) : itf_(std::move(itf)) {}
    HRESULT GetTypeInfoCount(Platform::UINT* count) override { return Target()->GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(Platform::UINT index, Platform::LCID lcid, Platform::ITypeInfo** info) override
    {
        return Target()->GetTypeInfo(index, lcid, info);
    }
    HRESULT GetIDsOfNames(REFIID riid, const char16_t* const* names, Platform::UINT count, Platform::LCID lcid,
                          Platform::DISPID* ids) override
    {
        return Target()->GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT Invoke(Platform::DISPID id, REFIID riid, Platform::LCID lcid, Platform::WORD flags,
                   Platform::DISPPARAMS* params, Variant* result, Platform::EXCEPINFO* excep,
                   Platform::UINT* argErr) override
    {
        return Target()->Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    }

private:
    Platform::IDispatch* Target() { return reinterpret_cast<Platform::IDispatch*>(itf_.Get()); }
    ComPtr<IUnknown> itf_;
};

} // namespace

// --- The block: loading --------------------------------------------------------------------

CScripting::~CScripting()
{
    // The registry is keyed by address, so an entry left behind could be found by a later block
    // created at the same address.
    CScriptRegistry::Instance().Unregister(this);
}

std::int32_t CScripting::LoadConfig(IConfigObjectReader*)
{
    return 1; // Load reads the configuration itself, step by step
}

HRESULT CScripting::Load(IConfigObjectReader* reader, std::int32_t* flags)
{
    if (flags) *flags = 1;
    // The event id reported on failure. LoadSteps moves it on before each stage, so the catch
    // below needs no knowledge of what threw: a script that does not parse, for example, is
    // reported as 0x80040406.
    std::uint32_t step = 0x80040403;
    try {
        LoadSteps(reader, step);
        Platform::SetErrorInfo(0, nullptr);
        return Platform::S_OK;
    } catch (const ComError&) {
    } catch (const std::bad_alloc&) {
    }
    ReportScriptingEvent(Log::EventType::Warning, kCategoryStartup, step);
    // The engines are moved out under the lock and closed after it. With loadEngine_ empty, Loaded
    // is false and TakeEngine refuses new runs.
    std::unique_ptr<ScriptEngine> startup, load;
    {
        std::lock_guard guard(lock_);
        startup = std::move(startupEngine_);
        load = std::move(loadEngine_);
    }
    if (startup) startup->Close();
    CScriptRegistry::Instance().Unregister(this);
    if (load) load->Close();
    return Platform::E_FAIL;
}

// Carries out the load in a fixed order and throws at the first failure, leaving the cleanup to
// Load. The named values and type libraries must be there before the startup script, which can use
// both, and the program is registered last, so a failed startup script leaves nothing for runs to
// take.
void CScripting::LoadSteps(IConfigObjectReader* reader, std::uint32_t& step)
{
    processStopEvent_ = 1;
    ReadString(reader, u"Script", kRequired, script_);
    ReadString(reader, u"DisplayName", kRequired, displayName_);
    ReadLong(reader, u"Branches", kRequired, branches_);
    ReadBool(reader, u"ProcessStopEvent", kOptional, processStopEvent_);
    ReadString(reader, u"Language", kRequired, language_);

    std::unique_ptr<ScriptEngine> engine;
    const HRESULT created = Platform::Script::CreateScriptEngine(language_.View(), &engine);
    // Set before the check, so that an unknown language gets its own event. 0x80040405 also covers
    // a failure to set the site or to initialise the engine.
    if (created == Platform::CO_E_CLASSSTRING) step = 0x80040404;
    else step = 0x80040405;
    Check(created);
    Check(engine->SetScriptSite(this));
    Check(engine->InitNew());

    step = 0x80040406;
    Check(engine->ParseScriptText(script_.View(), 0, 0, kTextFlags));
    engine->SetScriptSite(nullptr); // the load-time engine never runs
    {
        std::lock_guard guard(lock_);
        // Stored only after parsing, so a non-null loadEngine_ means a compiled program.
        loadEngine_ = std::move(engine);
    }

    step = 0x80040407;
    GatherNamedValues(reader);

    step = 0x80040408;
    ReadString(reader, u"StartupScript", kOptional, startupScript_);
    if (!startupScript_.Empty()) RunStartupScript();

    step = 0x80040409;
    // The block's lock is taken before the registry's here, as in TakeEngine. Keep that order in
    // new code, or two threads could wait for each other.
    std::lock_guard guard(lock_);
    CScriptRegistry::Instance().Register(this, *loadEngine_);
}

// Walks the properties of the configuration object and picks those with a known prefix. The rest
// of the name becomes the key: "Value_Timeout" is stored as "Timeout". Values, service blocks and
// active objects share one map, so Value_X and ActiveObject_X both write X and the one enumerated
// later wins. Type libraries go to typeLibs_ and their key is not used.
void CScripting::GatherNamedValues(IConfigObjectReader* reader)
{
    ComPtr<IConfigObject> object;
    Check(reader->get_ConfigObject(object.Put()));
    if (!object) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IEnumConfigProperty> properties;
    Check(object->EnumerateProperties(properties.Put()));
    if (!properties) ThrowComError(Platform::E_UNEXPECTED);
    struct Prefix {
        std::u16string_view text;
        enum { Value, Block, Object, TypeLib } kind;
    };
    const Prefix prefixes[] = {{u"Value_", Prefix::Value},
                               {u"ServiceBlock_", Prefix::Block},
                               {u"ActiveObject_", Prefix::Object},
                               {u"TypeLib_", Prefix::TypeLib}};
    for (;;) {
        ComPtr<IConfigProperty> property;
        std::uint32_t fetched = 0;
        // Any result other than S_OK ends the walk without an error.
        if (properties->Next(1, property.Put(), &fetched) != Platform::S_OK || !property) break;
        Bstr name;
        Check(property->get_Name(&name));
        const std::u16string_view text = name.View();
        for (const Prefix& prefix : prefixes) {
            // A bare prefix such as "Value_" has no key left and is skipped.
            if (!text.starts_with(prefix.text) || text.size() <= prefix.text.size()) continue;
            const std::u16string key(text.substr(prefix.text.size()));
            const std::u16string full(text);
            switch (prefix.kind) {
            case Prefix::Value: {
                Variant value = ReadAny(reader, full.c_str(), kRequired);
                const Platform::VARTYPE vt = value.Type() & ~Platform::VT_BYREF;
                // An object that offers IValue is replaced by the value it holds; any other object
                // is kept as VT_UNKNOWN, whichever of the two object types it came as.
                if (vt == Platform::VT_DISPATCH || vt == Platform::VT_UNKNOWN) {
                    Variant object;
                    Check(Platform::ChangeType(object, value, Platform::VT_UNKNOWN));
                    ComPtr<IValue> inner;
                    if (object.Unknown() &&
                        Platform::SUCCEEDED(object.Unknown()->QueryInterface(IValue::iid, inner.PutVoid()))) {
                        Variant unwrapped;
                        Check(inner->get_Value(&unwrapped));
                        value = std::move(unwrapped);
                    } else {
                        value = std::move(object);
                    }
                }
                namedValues_[key] = std::move(value);
                break;
            }
            case Prefix::Block: {
                ComPtr<IWorkingObjectPool> pool;
                ReadObject(reader, full.c_str(), 0, pool);
                // A missing pool is stored as an empty Variant, so the name stays known: GetValue
                // returns empty for it and RunServiceBlock refuses it with E_INVALIDARG.
                namedValues_[key] = pool ? Variant(static_cast<IUnknown*>(pool.Get())) : Variant();
                break;
            }
            case Prefix::Object: {
                const Variant value = ReadProperty(reader, full.c_str(), Platform::VT_UNKNOWN, 0);
                namedValues_[key] = value.Type() == Platform::VT_UNKNOWN && value.Unknown() ? value : Variant();
                break;
            }
            case Prefix::TypeLib: {
                Bstr text16;
                ReadString(reader, full.c_str(), kRequired, text16);
                Platform::GUID libid{};
                Check(Platform::GuidFromString(text16.View(), &libid));
                bool found = false;
                // Takes the lowest major version from 1 to 31 whose constants are found with minor
                // version 0. With versions 2 and 5 present, 2 is recorded. Finding none fails the
                // load.
                for (Platform::WORD major = 1; major <= 31 && !found; ++major) {
                    if (Platform::FindTypeLibConstants(libid, major, 0, nullptr)) {
                        typeLibs_.emplace_back(libid, major);
                        found = true;
                    }
                }
                if (!found) ThrowComError(Platform::E_INVALIDARG);
                break;
            }
            }
            break;
        }
    }
}

// Runs the startup script to its end on an engine of its own. The outcome comes back through
// startupResult_, which Quit or Report sets while the script runs, and startupData_ outlives the
// engine so that later runs can read what the script left there.
void CScripting::RunStartupScript()
{
    {
        std::lock_guard guard(lock_);
        startupData_ = CreateContextObject();
        startup_ = true;
        quit_ = false;
        startupResult_ = 0;
    }
    // Ends the startup phase on every way out, including a throw from a check below. Clearing
    // startup_ and taking the engine under one lock means that Quit sees either a running startup
    // or none.
    struct Cleared {
        CScripting* self;
        ~Cleared()
        {
            std::unique_ptr<ScriptEngine> engine;
            {
                std::lock_guard guard(self->lock_);
                self->startup_ = false;
                engine = std::move(self->startupEngine_);
            }
            if (engine) engine->Close();
        }
    } cleared{this};
    std::unique_ptr<ScriptEngine> engine;
    Check(Platform::Script::CreateScriptEngine(language_.View(), &engine));
    Check(engine->SetScriptSite(this));
    Check(engine->InitNew());
    Check(engine->ParseScriptText(startupScript_.View(), 0, 0, kTextFlags));
    Check(engine->AddNamedItem(u"Kelvo", kItemFlags));
    for (const auto& [libid, major] : typeLibs_) Check(engine->AddTypeLib(libid, major, 0));
    // Ownership passes to startupEngine_ so that Quit can interrupt the script; the plain pointer
    // stays valid until Cleared closes the engine.
    ScriptEngine* running = engine.get();
    {
        std::lock_guard guard(lock_);
        startupEngine_ = std::move(engine);
    }
    // The lock must not be held here, because the script calls back into methods such as Quit and
    // get_StartupData, which take it.
    Check(running->SetScriptState(ScriptState::Started));
    std::int32_t result = 0;
    {
        std::lock_guard guard(lock_);
        result = startupResult_;
    }
    // Only negative results fail the load. Quit(-1) is stored as 0 and Quit(5) as 5, and both let
    // it continue; a script error such as 0x800A0009 is negative and makes Load report 0x80040408.
    if (result < 0) ThrowComError(result);
}

// Empties the block under the lock, then drops the registered program and closes the load engine.
// Runs already under way go on with their own clones, but their calls that look up a named value
// or check Loaded now fail.
HRESULT CScripting::Unload()
{
    return Platform::ComBoundary([&] {
        std::unique_ptr<ScriptEngine> load;
        {
            std::lock_guard guard(lock_);
            load = std::move(loadEngine_);
            namedValues_.clear();
            startupData_ = nullptr;
            script_ = Bstr();
        }
        CScriptRegistry::Instance().Unregister(this);
        if (load) load->Close();
        return Platform::S_OK;
    });
}

bool CScripting::Loaded()
{
    std::lock_guard guard(lock_);
    return loadEngine_ != nullptr;
}

// Holding the block's lock across the clone keeps Unload from emptying loadEngine_ between the
// check and the copy.
std::unique_ptr<ScriptEngine> CScripting::TakeEngine()
{
    std::lock_guard guard(lock_);
    if (!loadEngine_) ThrowComError(Platform::E_FAIL);
    return CScriptRegistry::Instance().Take(this);
}

// Returns a copy, because Unload may clear the map as soon as the lock is released. An unknown
// name raises E_INVALIDARG, whereas a known name with nothing behind it gives an empty Variant.
Variant CScripting::NamedValue(const Bstr& name)
{
    std::lock_guard guard(lock_);
    auto found = namedValues_.find(std::u16string(name.View()));
    if (found == namedValues_.end()) ThrowComError(Platform::E_INVALIDARG);
    return found->second;
}

// --- The block: the startup engine's site and script errors --------------------------------

HRESULT CScripting::GetItemObject(std::u16string_view, ComPtr<IUnknown>* object)
{
    // The startup engine's only named item is "Kelvo", whatever name it asks for.
    *object = ComPtr<IUnknown>(static_cast<IStartup*>(static_cast<Platform::DispatchImpl<IStartup>*>(this)));
    return Platform::S_OK;
}

// Quit has already stored its result before it interrupts the script, so reporting that
// interruption would overwrite the result with an error code. quit_ stays set after the startup
// phase, which is why startup_ is tested with it.
void CScripting::OnScriptError(const ScriptError& error)
{
    {
        std::lock_guard guard(lock_);
        if (quit_ && startup_) return; // Quit's own interruption
    }
    Report(error);
}

// Receives errors from the startup engine and, through CScriptingRun::OnScriptError, from runs.
// Startup errors are always reported as events; run errors only when the ReportScriptErrors
// setting is not 0.
void CScripting::Report(const ScriptError& error)
{
    bool startup = false;
    {
        std::lock_guard guard(lock_);
        startupResult_ = error.code;
        startup = startup_;
    }
    char text[kReportLimit + 1];
    std::snprintf(text, sizeof text, "Error 0x%08lX in %s line %d, pos %d.\nDescription: %s\nText: %s\n",
                  static_cast<unsigned long>(static_cast<std::uint32_t>(error.code)), displayName_.Utf8().c_str(),
                  static_cast<int>(error.line) + 1, static_cast<int>(error.position), error.description.Utf8().c_str(),
                  error.sourceLine.Utf8().c_str());
    if (Setting("ReportScriptErrors") || startup)
        ReportScriptingEvent(Log::EventType::Warning, 0, startup ? MSG_SCRIPTING_STARTUP_ERROR : MSG_SCRIPTING_RUN_ERROR,
                             {text});
    if (Setting("DisplayMessageBox")) DebugTrace("%s: %s", SourceName().c_str(), text);
}

// --- IStartup ------------------------------------------------------------------------------

HRESULT CScripting::CreateContext(Platform::IDispatch** ppContext)
{
    if (!ppContext) return Platform::E_POINTER;
    *ppContext = nullptr;
    return Platform::ComBoundary([&] {
        ComPtr<IDispatchEx> bag = CreateContextObject();
        *ppContext = ComPtr<Platform::IDispatch>(bag.Get()).Detach();
        return Platform::S_OK;
    });
}

// Adds a named property to a context object in two steps: the name is looked up or created, then
// the value is assigned through InvokeEx. The object must support IDispatchEx, or the call fails.
HRESULT CScripting::AddProperty(Platform::IDispatch* pContext, const Bstr& strName, const Variant* pvValue)
{
    return Platform::ComBoundary([&] {
        if (!pContext || !pvValue) ThrowComError(Platform::E_INVALIDARG);
        // A script passes its variables by reference: the bag keeps a copy of the value, never
        // the reference, which dies with the script.
        Variant given;
        Check(pvValue->Dereference(&given));
        pvValue = &given;
        ComPtr<IDispatchEx> bag;
        Check(pContext->QueryInterface(Platform::IID_IDispatchEx, bag.PutVoid()));
        Platform::DISPID id = 0;
        Check(bag->GetDispID(strName, Platform::fdexNameEnsure, &id));
        // An empty value only makes sure that the name exists; a value the property already had is
        // not overwritten.
        if (pvValue->IsEmpty()) return Platform::S_OK;
        Variant argument = *pvValue;
        // A property put has to pass its new value as an argument named DISPID_PROPERTYPUT.
        Platform::DISPID named = Platform::DISPID_PROPERTYPUT;
        Platform::DISPPARAMS params;
        params.rgvarg = &argument;
        params.rgdispidNamedArgs = &named;
        params.cArgs = params.cNamedArgs = 1;
        const Platform::VARTYPE vt = pvValue->Type();
        // Objects and arrays are first assigned by reference. If the object refuses that, the
        // plain put below is tried, and only its failure reaches the caller.
        if ((vt == Platform::VT_DISPATCH || vt == Platform::VT_UNKNOWN || (vt & (Platform::VT_ARRAY | Platform::VT_BYREF))) &&
            Platform::SUCCEEDED(bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYPUTREF, &params, nullptr, nullptr, nullptr)))
            return Platform::S_OK;
        Check(bag->InvokeEx(id, 1024, Platform::DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr));
        return Platform::S_OK;
    });
}

HRESULT CScripting::DeleteProperty(Platform::IDispatch* pContext, const Bstr& strName)
{
    return Platform::ComBoundary([&] {
        if (!pContext || strName.IsNull()) ThrowComError(Platform::E_INVALIDARG);
        ComPtr<IDispatchEx> bag;
        Check(pContext->QueryInterface(Platform::IID_IDispatchEx, bag.PutVoid()));
        return bag->DeleteMemberByName(strName, 2);
    });
}

HRESULT CScripting::GetValue(const Bstr& strName, Variant* pValue)
{
    if (!pValue) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        *pValue = NamedValue(strName);
        return Platform::S_OK;
    });
}

// The data exists once a startup script has been started and until Unload. A block without a
// startup script has none, so the call fails with E_ABORT.
HRESULT CScripting::get_StartupData(Platform::IDispatch** ppData)
{
    if (!ppData) return Platform::E_POINTER;
    *ppData = nullptr;
    return Platform::ComBoundary([&] {
        std::lock_guard guard(lock_);
        if (!startupData_) ThrowComError(Platform::E_ABORT);
        *ppData = ComPtr<Platform::IDispatch>(startupData_.Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CScripting::OutputDebugString(const Bstr& text, Platform::VARIANT_BOOL bShowMsgBox)
{
    // Both the debugger output and the message box go to the debug trace.
    if (Setting("OutputDebugString")) DebugTrace("%s", text.Utf8().c_str());
    if (bShowMsgBox) DebugTrace("%s: %s", SourceName().c_str(), text.Utf8().c_str());
    return Platform::S_OK;
}

HRESULT CScripting::QueryDispatchInterface(const Bstr& pIID, Platform::IDispatch* object, Platform::IDispatch** ppReturned)
{
    if (!ppReturned || !object) return Platform::E_INVALIDARG;
    *ppReturned = nullptr;
    return Platform::ComBoundary([&] {
        Platform::GUID iid{};
        Check(Platform::GuidFromString(pIID.View(), &iid));
        ComPtr<IUnknown> itf;
        Check(object->QueryInterface(iid, itf.PutVoid()));
        *ppReturned = ComPtr<Platform::IDispatch>(CDispatchView::Make(std::move(itf)).Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CScripting::GetTickCount(std::int32_t* plTicks)
{
    if (!plTicks) return Platform::E_POINTER;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ModuleClock().now().time_since_epoch()).count();
    *plTicks = static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
    return Platform::S_OK;
}

// Resolves the module name through its FileName value in the registry, turns the parameters into
// text inserts, picks a language, then loads and formats the message. Each failing step raises an
// error, and message is assigned only at the end.
HRESULT CScripting::FormatMessage(const Bstr& dll, std::int32_t id, std::int32_t lang, const Variant* params,
                                  Bstr* message)
{
    if (!message) return Platform::E_POINTER;
    return Platform::ComBoundary([&] {
        Reg::Key key;
        std::string file;
        long rc = Reg::Key::Root(Reg::RootKey::LocalMachine)
                      .Open(std::string(kMessageResourcesKey) + "\\" + dll.Utf8(), key, Reg::KEY_READ);
        if (rc == 0) rc = key.QueryString("FileName", file);
        if (rc == 0 && file.size() > 260) rc = Platform::ERROR_MORE_DATA;
        if (rc != 0) ThrowComError(HresultFromWin32(rc));
        // The messages of a module of the suite: its compiled table. A name that is no loaded
        // module of the suite is a file that is not there.
        const Log::ModuleHandle module = Log::FindModule(file);
        if (!module) ThrowComError(HresultFromWin32(Platform::ERROR_FILE_NOT_FOUND));

        std::vector<std::string> texts;
        Variant given;
        if (params) Check(params->Dereference(&given));
        // Inserts left out by a late-bound caller arrive as the missing-argument error value.
        if (given.Type() == Platform::VT_ERROR && given.Scode() == static_cast<HRESULT>(0x80020004)) given.Clear();
        if (!given.IsEmpty()) {
            auto add = [&](const Variant& v) {
                Variant text;
                Check(Platform::ChangeType(text, v, Platform::VT_BSTR));
                texts.push_back(text.Str().Utf8());
            };
            // An array of Variants gives one insert per element, at most 256. Anything else is
            // converted to text as a single insert, and an empty value gives none.
            if (given.IsArray() && (given.Type() & Platform::VT_TYPEMASK) == Platform::VT_VARIANT) {
                if (given.Array()->Count() > kMaxInserts) ThrowComError(Platform::E_OUTOFMEMORY);
                for (const Variant& v : given.Array()->Elements()) add(v);
            } else {
                add(given);
            }
        }
        std::int32_t language = lang;
        // -1 asks for the default language, kept as decimal text in the unnamed value of the
        // Locales key: "1033" becomes 1033. If it cannot be read, language stays -1 and 0 is
        // passed on below.
        if (language == -1) {
            Reg::Key locales;
            std::string text;
            if (Reg::Key::Root(Reg::RootKey::LocalMachine).Open(kLocalesKey, locales, Reg::KEY_READ) == 0 &&
                locales.QueryString("", text) == 0 && !text.empty())
                language = std::atoi(text.c_str());
        }
        const auto pattern = Log::LoadMessage(module, static_cast<std::uint32_t>(id),
                                              language < 0 ? 0 : static_cast<Log::LANGID>(language));
        if (!pattern) ThrowComError(HresultFromWin32(317)); // ERROR_MR_MID_NOT_FOUND
        std::vector<Log::Insert> inserts(texts.begin(), texts.end());
        std::string out;
        Check(Log::FormatText(*pattern, inserts, &out));
        std::u16string text16 = Platform::Utf8ToUtf16(out);
        if (text16.size() > kReportLimit) text16.resize(kReportLimit);
        *message = Bstr(text16);
        return Platform::S_OK;
    });
}

// Ends a running startup script early and does nothing when none is running. quit_ is set before
// the interruption so that OnScriptError recognises it, and the held lock keeps Cleared from
// taking the engine away meanwhile.
HRESULT CScripting::Quit(std::int32_t nResultCode)
{
    std::lock_guard guard(lock_);
    if (!startup_ || !startupEngine_) return Platform::S_OK;
    startupResult_ = nResultCode == -1 ? 0 : nResultCode;
    quit_ = true;
    return startupEngine_->InterruptScriptThread(StopException(startupResult_));
}

HRESULT CScripting::ReadSetting(const Bstr& name, const Variant* pDefault, Variant* pValue)
{
    if (!pValue) return Platform::E_INVALIDARG;
    // Cleared first, so that a failed read leaves an empty value and not the caller's old one.
    pValue->Clear();
    // A default left out by a late-bound caller arrives as the missing-argument error value.
    if (pDefault && pDefault->Type() == Platform::VT_ERROR && pDefault->Scode() == static_cast<HRESULT>(0x80020004))
        pDefault = nullptr;
    return Platform::ComBoundary([&] {
        Variant fallback;
        if (pDefault) {
            Check(pDefault->Dereference(&fallback));
            pDefault = &fallback;
        }
        *pValue = ReadScriptSetting(name, pDefault);
        return Platform::S_OK;
    });
}

HRESULT CScripting::WriteSetting(const Bstr& name, const Variant* pValue)
{
    return Platform::ComBoundary([&] {
        if (!pValue) ThrowComError(Platform::E_INVALIDARG);
        Variant value;
        // A script variable arrives by reference, and its type would then not equal VT_BSTR in
        // WriteScriptSetting, so a string could miss the string case there.
        Check(pValue->Dereference(&value));
        WriteScriptSetting(name, value);
        return Platform::S_OK;
    });
}

// Succeeds even when the event could not be written, because ReportScriptingEvent swallows its
// errors.
HRESULT CScripting::ReportEventlogMessage(const Bstr& message, Platform::VARIANT_BOOL warning)
{
    ReportScriptingEvent(warning ? Log::EventType::Warning : Log::EventType::Information, kCategoryStartup,
                         warning ? MSG_SCRIPTING_REPORT_WARNING : MSG_SCRIPTING_REPORT_INFORMATION, {message.Utf8()});
    return Platform::S_OK;
}

// --- The working object --------------------------------------------------------------------

CScriptingRun::~CScriptingRun() { ReleaseRun(); }

// Can be called repeatedly: a second call finds no engine. Once the engine is moved out, Stop has
// nothing to interrupt, and closing it outside the lock keeps callbacks that take the lock from
// blocking.
void CScriptingRun::ReleaseRun()
{
    std::unique_ptr<ScriptEngine> engine;
    {
        std::lock_guard guard(lock_);
        engine = std::move(engine_);
    }
    if (engine) engine->Close();
}

void CScriptingRun::OnDeactivate()
{
    // The engine goes first, because its script can still reach the objects released below.
    ReleaseRun();
    service_ = nullptr;
    session_ = nullptr;
    params_ = nullptr;
    stop_ = nullptr;
}

// Runs the script once, synchronously: by the time SetScriptState returns, the script has set
// branch_ through the Branch property, Quit or an error. A ComError on the way gives E_FAIL
// instead of a branch. The engine is closed on both ways out.
std::int32_t CScriptingRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    ReleaseRun();
    CScripting& block = TheBlock();
    ComPtr<Platform::IConnectionPoint> point;
    Platform::DWORD cookie = 0;
    try {
        std::unique_ptr<ScriptEngine> engine = block.TakeEngine();
        Check(engine->SetScriptSite(this));
        Check(engine->AddNamedItem(u"Kelvo", kItemFlags));
        for (const auto& [libid, major] : block.TypeLibs()) Check(engine->AddTypeLib(libid, major, 0));
        service_ = ComPtr<IDispatchEx>(service);
        session_ = ComPtr<IDispatchEx>(session);
        params_ = ComPtr<IDispatchEx>(params);
        stop_ = ComPtr<IEventObject>(stop);
        branch_ = 0;
        stopEnabled_ = block.ProcessStopEvent();
        ScriptEngine* running = engine.get();
        {
            // stopping_ is reset together with publishing the engine, so a stop left over from an
            // earlier run cannot hide this run's errors.
            std::lock_guard guard(lock_);
            stopping_ = false;
            engine_ = std::move(engine);
        }
        // Subscribes only after engine_ is set and before the script starts, so that a stop fired
        // right after Advise finds an engine to interrupt.
        if (stop) {
            ComPtr<Platform::IConnectionPointContainer> container;
            Check(stop->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
            Check(container->FindConnectionPoint(IEventObjectNotification::iid, point.Put()));
            Check(point->Advise(static_cast<IEventObjectNotification*>(this), &cookie));
        }
        Check(running->SetScriptState(ScriptState::Started));
    } catch (const ComError&) {
        // cookie is still 0 if Advise was not reached, and then there is nothing to undo.
        if (point && cookie) point->Unadvise(cookie);
        ReleaseRun();
        return Platform::E_FAIL;
    }
    ReleaseRun();
    if (point && cookie) point->Unadvise(cookie);
    return branch_;
}

// The stop event calls this, possibly while the script runs. With stops disabled the event is
// ignored here, and put_IsStopEnabled catches up on it later.
HRESULT CScriptingRun::OnEvent(Platform::VARIANT_BOOL)
{
    if (stopEnabled_) Stop(1);
    return Platform::S_OK;
}

// Sets stopping_ before interrupting, so that OnScriptError does not take the interruption for a
// script fault and branch_ keeps its value. The lock keeps the engine from being closed during the
// call; without a running engine nothing happens.
void CScriptingRun::Stop(std::int32_t code)
{
    std::lock_guard guard(lock_);
    if (!engine_) return;
    stopping_ = true;
    engine_->InterruptScriptThread(StopException(code));
}

HRESULT CScriptingRun::GetItemObject(std::u16string_view name, ComPtr<IUnknown>* object)
{
    if (name != u"Kelvo") return Platform::E_INVALIDARG;
    *object = ComPtr<IUnknown>(static_cast<IRuntime*>(static_cast<Platform::DispatchImpl<IRuntime>*>(this)));
    return Platform::S_OK;
}

// A real script error becomes the result of the run, replacing any branch set before. The lock is
// released before Report, which takes the block's own lock.
void CScriptingRun::OnScriptError(const ScriptError& error)
{
    {
        std::lock_guard guard(lock_);
        if (stopping_) return;
    }
    branch_ = error.code;
    TheBlock().Report(error);
}

// The methods up to ReportEventlogMessage pass straight to the block, so a run script and the
// startup script get the same behaviour from them.
HRESULT CScriptingRun::CreateContext(Platform::IDispatch** p) { return TheBlock().CreateContext(p); }
HRESULT CScriptingRun::AddProperty(Platform::IDispatch* c, const Bstr& n, const Variant* v)
{
    return TheBlock().AddProperty(c, n, v);
}
HRESULT CScriptingRun::DeleteProperty(Platform::IDispatch* c, const Bstr& n) { return TheBlock().DeleteProperty(c, n); }
HRESULT CScriptingRun::GetValue(const Bstr& n, Variant* v) { return TheBlock().GetValue(n, v); }
HRESULT CScriptingRun::get_StartupData(Platform::IDispatch** p) { return TheBlock().get_StartupData(p); }
HRESULT CScriptingRun::OutputDebugString(const Bstr& t, Platform::VARIANT_BOOL b) { return TheBlock().OutputDebugString(t, b); }
HRESULT CScriptingRun::QueryDispatchInterface(const Bstr& i, Platform::IDispatch* o, Platform::IDispatch** r)
{
    return TheBlock().QueryDispatchInterface(i, o, r);
}
HRESULT CScriptingRun::GetTickCount(std::int32_t* t) { return TheBlock().GetTickCount(t); }
HRESULT CScriptingRun::FormatMessage(const Bstr& d, std::int32_t i, std::int32_t l, const Variant* p, Bstr* m)
{
    return TheBlock().FormatMessage(d, i, l, p, m);
}
HRESULT CScriptingRun::ReadSetting(const Bstr& n, const Variant* d, Variant* v) { return TheBlock().ReadSetting(n, d, v); }
HRESULT CScriptingRun::WriteSetting(const Bstr& n, const Variant* v) { return TheBlock().WriteSetting(n, v); }
HRESULT CScriptingRun::ReportEventlogMessage(const Bstr& m, Platform::VARIANT_BOOL w)
{
    return TheBlock().ReportEventlogMessage(m, w);
}

// Sets the result and stops the script through Stop. After Branch = 2, Quit(-1) ends the run with
// 2 and Quit(7) with 7.
HRESULT CScriptingRun::Quit(std::int32_t nResultCode)
{
    // -1 keeps the Branch set before; no range check is made.
    if (nResultCode != -1) branch_ = nResultCode;
    Stop(branch_);
    return Platform::S_OK;
}

// Runs another service block configured under strName. It gets this run's service, session and
// stop event, and only the parameters come from the script.
HRESULT CScriptingRun::RunServiceBlock(const Bstr& strName, Platform::IDispatch* pParams, std::int32_t* plResult)
{
    if (plResult) *plResult = 0;
    return Platform::ComBoundary([&]() -> HRESULT {
        CScripting& block = TheBlock();
        const Variant value = block.NamedValue(strName);
        ComPtr<IWorkingObjectPool> pool;
        if (value.Type() != Platform::VT_UNKNOWN && value.Type() != Platform::VT_DISPATCH) ThrowComError(Platform::E_INVALIDARG);
        IUnknown* object = value.Type() == Platform::VT_UNKNOWN ? value.Unknown() : value.Dispatch();
        if (!object || Platform::FAILED(object->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid())))
            ThrowComError(Platform::E_INVALIDARG);
        if (!block.Loaded()) ThrowComError(Platform::E_FAIL);
        ComPtr<IDispatchEx> params;
        // Leaving out the parameters is allowed and passes null on; an object without IDispatchEx
        // is refused.
        if (pParams && Platform::FAILED(pParams->QueryInterface(Platform::IID_IDispatchEx, params.PutVoid())))
            ThrowComError(Platform::E_INVALIDARG);
        ComPtr<IServiceBlock> working = TakeServiceBlock(pool.Get());
        const HRESULT result = working->Run(service_.Get(), session_.Get(), params.Get(), stop_.Get());
        // A result of 2 is both stored in plResult and returned. A negative one is a failure:
        // plResult stays 0 and the script sees an error.
        if (result >= 0 && plResult) *plResult = result;
        return result;
    });
}

// Accepts any named value that converts to a non-null object, whichever prefix it was configured
// with. A name without an object behind it gives E_FAIL, an unknown name E_INVALIDARG.
HRESULT CScriptingRun::GetActiveObject(const Bstr& strName, IUnknown** ppObject)
{
    if (!ppObject) return Platform::E_POINTER;
    *ppObject = nullptr;
    return Platform::ComBoundary([&] {
        const Variant value = TheBlock().NamedValue(strName);
        Variant object;
        if (Platform::FAILED(Platform::ChangeType(object, value, Platform::VT_UNKNOWN)) || !object.Unknown())
            ThrowComError(Platform::E_FAIL);
        if (!TheBlock().Loaded()) ThrowComError(Platform::E_FAIL);
        *ppObject = ComPtr<IUnknown>(object.Unknown()).Detach();
        return Platform::S_OK;
    });
}

// Hands out an object with a reference added for the caller; a null object is passed on as null
// with S_OK.
HRESULT CScriptingRun::Give(Platform::IDispatch* object, Platform::IDispatch** out)
{
    if (!out) return Platform::E_POINTER;
    *out = object;
    if (object) object->AddRef();
    return Platform::S_OK;
}

HRESULT CScriptingRun::get_Branch(std::int32_t* plBranch)
{
    if (!plBranch) return Platform::E_POINTER;
    *plBranch = branch_;
    return Platform::S_OK;
}

HRESULT CScriptingRun::put_Branch(std::int32_t lBranch)
{
    return Platform::ComBoundary([&] {
        if (!TheBlock().Loaded()) ThrowComError(Platform::E_FAIL);
        // Negative values are failures the run returns; only the branches are bounded.
        if (!(lBranch < TheBlock().Branches())) ThrowComError(Platform::E_INVALIDARG);
        branch_ = lBranch;
        return Platform::S_OK;
    });
}

HRESULT CScriptingRun::get_IsStopEnabled(Platform::VARIANT_BOOL* pbEnabled)
{
    if (!pbEnabled) return Platform::E_POINTER;
    *pbEnabled = stopEnabled_ ? Platform::VARIANT_TRUE : Platform::VARIANT_FALSE;
    return Platform::S_OK;
}

HRESULT CScriptingRun::put_IsStopEnabled(Platform::VARIANT_BOOL bEnabled)
{
    stopEnabled_ = bEnabled != 0;
    // A stop that fired while stops were disabled was ignored by OnEvent and would otherwise be
    // lost, so enabling them checks the event and stops the script at once. fired starts as false,
    // so an event that cannot be queried counts as not fired.
    if (stopEnabled_ && stop_) {
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        stop_->get_IsFired(&fired);
        if (fired) Stop(1);
    }
    return Platform::S_OK;
}

} // namespace KELvo::Scripting
