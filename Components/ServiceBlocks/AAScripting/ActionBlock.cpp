/*
 * Runs scripts as a service block: CAction loads the configured script once, and each CActionRun
 * copies it into its own host, appends a script given in the parameters, executes the whole and
 * turns the outcome into a branch number. CStartup reads configuration entries into a map by name,
 * from which values and objects are later served. CRuntime is what a script sees as Kelvo; it
 * shares the host and the stop-enabled flag with its run through pointers. A stop event reaches
 * the run through StopSubscription and interrupts the host unless the script has disabled
 * stopping. Failures go to the event log.
 */
#include "Components/Common/Module/ModuleClock.h"
#include "Components/Orb/OrbDisplayName.h"
#include "Components/ServiceBlocks/AAScripting/ScriptStepBlocks.h"
#include "Components/ServiceBlocks/AAScripting/ScriptStepMessages.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Guid.h"
#include "Platform/EventLog/EventLog.h"

#include <chrono>
#include <cstdio>
#include <cwctype>

namespace KELvo::ScriptStep {

namespace Log = Platform::EventLog;

namespace {

// The four IDispatch members of another dual interface of an object, so that a script
// reaches an interface other than the object's default one.
class CDispatchWrapper final : public Platform::ComObject<CDispatchWrapper, Platform::IDispatch> {
public:
    explicit CDispatchWrapper(ComPtr<IUnknown> itf) : itf_(std::move(itf)) {}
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
    // Asking the object for IDispatch again would lead back to its default interface, so the held
    // pointer is reinterpreted instead. That relies on the interface being dual, with the
    // IDispatch members at the start of its table.
    Platform::IDispatch* Target() { return reinterpret_cast<Platform::IDispatch*>(itf_.Get()); }
    ComPtr<IUnknown> itf_;
};

// Shared by the startup and the run-time object. S_FALSE is a success code too, so a caller has to
// compare with S_OK to learn the answer.
HRESULT RuntimeErrorInfo(REFIID riid)
{
    return riid == IRuntime::iid || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
}

// "Script initialization error": a failure the library kept no script error for.
void ReportInitializationError(const ComError& failure)
{
    // A missing description becomes an empty insert, so the message still gets its two inserts in
    // order. The code is written in decimal here, whereas ReportScriptError writes it in
    // hexadecimal.
    const Bstr description = failure.Description();
    ReportStepEvent(Log::EventType::Warning, MSG_AASCRIPT_INIT_ERROR,
                    {description.IsNull() ? std::string() : description.Utf8(), std::to_string(failure.Error())});
}

// The list "count|code 1|...|code N|": each item a decimal integer after optional white
// space and sign, digits up to the first other character, 0 without digits; codes missing
// at the end read 0.
std::vector<std::int32_t> ParseTransitions(std::u16string_view text)
{
    // The position is shared by successive calls of item, each of which consumes one field and its
    // separator.
    std::size_t at = 0;
    auto item = [&]() -> std::int32_t {
        const std::size_t end = std::min(text.find(u'|', at), text.size());
        std::u16string_view part = text.substr(at, end - at);
        // At the end of the text the position stays there, so further calls see an empty field and
        // return 0. For example "3|10" gives the codes 10, 0 and 0.
        at = end < text.size() ? end + 1 : end;
        std::size_t i = 0;
        while (i < part.size() && std::iswspace(static_cast<wint_t>(part[i]))) ++i;
        bool negative = false;
        if (i < part.size() && (part[i] == u'-' || part[i] == u'+')) negative = part[i++] == u'-';
        // Digits beyond the range hold the value at its limit rather than wrapping it.
        std::int64_t value = 0;
        // The limit is 2^31, one above the largest positive value, so that a negative number can
        // still reach -2147483648. The product before the cut is at most ten times that and fits
        // 64 bits.
        for (; i < part.size() && part[i] >= u'0' && part[i] <= u'9'; ++i)
            value = std::min<std::int64_t>(value * 10 + (part[i] - u'0'), std::int64_t{1} << 31);
        // Without a minus sign the limit comes down by one: "2147483648" reads as 2147483647.
        value = negative ? -value : std::min<std::int64_t>(value, INT32_MAX);
        return static_cast<std::int32_t>(value);
    };
    const std::int32_t count = item();
    std::vector<std::int32_t> codes;
    // A negative count gives no codes, and the upper bound keeps a huge count in the text from
    // growing the list without end.
    for (std::int32_t k = 0; k < count && k < 100000; ++k) codes.push_back(item());
    return codes;
}

// WScript.GetObject: the active objects of the configuration by their display names.
HRESULT BindObject(std::u16string_view name, ComPtr<IUnknown>* object)
{
    ComPtr<IActiveObjectManager> manager;
    // Steps installs this function as the host's object binder. A failure to create the manager is
    // returned as it is, before any name is looked at.
    const HRESULT hr = Platform::CoCreateInstance(CLSID_ActiveObjectManager, nullptr, Platform::CLSCTX_ALL,
                                                  IID_IActiveObjectManager, manager.PutVoid());
    if (Platform::FAILED(hr)) return hr;
    return Orb::BindOrbDisplayName(manager.Get(), name, Platform::IID_IUnknown, object->PutVoid());
}

} // namespace

void ReportStepEvent(Log::EventType type, std::uint32_t id, std::vector<std::string> inserts) noexcept
{
    try {
        static std::once_flag registered;
        // If registration throws, the flag stays unset, so the next event tries to register again.
        std::call_once(registered, [] { Log::RegisterSource(kEventSource, Log::ThisModule()); });
        Log::ReportEvent(kEventSource, type, 0, id, inserts);
    } catch (...) {
        // An event that cannot be written changes nothing for the caller.
    }
}

// Returns false when the library holds no error, which tells the caller to report the exception
// through ReportInitializationError instead. True means that an error was held, not that an event
// was written.
bool ReportScriptError(const CScriptLibrary& library, std::uint32_t id, bool asWarning)
{
    const ScriptHost::ScriptErrorInfo& error = library.LastError();
    const HRESULT result = error.Result();
    if (result == 0) return false;
    const ScriptHost::ScriptItemInfo* item = library.FailedItemInfo();
    const Log::EventType type = asWarning ? Log::EventType::Warning : Log::EventType::Error;
    if (error.kind == ScriptHost::ScriptErrorInfo::Script) {
        // The cast to unsigned gives at most eight digits, such as 80004005 for E_FAIL, which fit
        // the buffer with their terminator.
        char code[16];
        std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(result));
        std::string name;
        // The source name is preferred and the item's own name stands in when it is empty. Without
        // a failed item the insert stays empty.
        if (item) name = item->sourceName.Empty() ? Platform::Utf16ToUtf8(item->itemName) : item->sourceName.Utf8();
        ReportStepEvent(type, id,
                        {code, error.description.Utf8(), std::to_string(error.line + (item ? item->lineOffset : 0)),
                         std::to_string(error.position), name});
    } else if (error.kind == ScriptHost::ScriptErrorInfo::FileNotFound) {
        // The caller's message id is not used here: a file that was not found has its own message,
        // with the description as its only insert.
        ReportStepEvent(type, MSG_AASCRIPT_FILE_NOT_FOUND, {error.description.Utf8()});
    }
    return true;
}

StopSubscription::StopSubscription(IEventObject* event, IEventObjectNotification* sink)
{
    // Without an event the subscription stays inactive, and the destructor then finds no
    // connection point to leave.
    if (!event) return;
    ComPtr<Platform::IConnectionPointContainer> container;
    Check(event->QueryInterface(Platform::IID_IConnectionPointContainer, container.PutVoid()));
    Check(container->FindConnectionPoint(IEventObjectNotification::iid, point_.Put()));
    Check(point_->Advise(sink, &cookie_));
}

StopSubscription::~StopSubscription()
{
    // A constructor that threw never gets here, and a cookie of 0 means that nothing was advised.
    // Being a local of the run, the subscription ends on every way out, exceptions included.
    if (point_ && cookie_) point_->Unadvise(cookie_);
}

// --- The startup object --------------------------------------------------------------------

CStartup::CStartup(IConfigObjectReader* reader)
{
    ComPtr<IConfigObject> object;
    Check(reader->get_ConfigObject(object.Put()));
    if (!object) ThrowComError(Platform::E_UNEXPECTED);
    ComPtr<IEnumConfigProperty> properties;
    Check(object->EnumerateProperties(properties.Put()));
    if (!properties) ThrowComError(Platform::E_UNEXPECTED);
    for (;;) {
        ComPtr<IConfigProperty> property;
        std::uint32_t fetched = 0;
        // One property is fetched at a time, and the first answer other than S_OK ends the loop.
        if (properties->Next(1, property.Put(), &fetched) != Platform::S_OK || !property) break;
        Bstr name;
        Check(property->get_Name(&name));
        const std::u16string full(name.View());
        // Gives the part of the name after the prefix, or an empty string when the prefix does not
        // match or nothing follows it: "Value_Greeting" gives "Greeting", while "Value_" gives
        // nothing and the property is skipped.
        auto entry = [&](std::u16string_view prefix) {
            return full.starts_with(prefix) && full.size() > prefix.size() ? full.substr(prefix.size()) : std::u16string();
        };
        // The three prefixes share one map, so "Value_X" and "ActiveObject_X" both end up under
        // "X" and the one enumerated later wins.
        if (std::u16string key = entry(u"Value_"); !key.empty()) {
            Variant value = ReadAny(reader, full.c_str(), kRequired);
            const Platform::VARTYPE vt = value.Type() & ~Platform::VT_BYREF;
            if (vt == Platform::VT_DISPATCH || vt == Platform::VT_UNKNOWN) {
                // An object that implements IValue is replaced by the value it holds at this
                // moment; another object is kept itself, as an IUnknown.
                Variant unknown;
                Check(Platform::ChangeType(unknown, value, Platform::VT_UNKNOWN));
                ComPtr<IValue> inner;
                if (unknown.Unknown() && Platform::SUCCEEDED(unknown.Unknown()->QueryInterface(IValue::iid, inner.PutVoid()))) {
                    Variant held;
                    Check(inner->get_Value(&held));
                    value = std::move(held);
                } else {
                    value = std::move(unknown);
                }
            }
            entries_[key] = std::move(value);
        } else if (std::u16string key = entry(u"ServiceBlock_"); !key.empty()) {
            ComPtr<IWorkingObjectPool> pool;
            ReadObject(reader, full.c_str(), 0, pool);
            // A null pool still gets an entry, so GetValue answers with an empty value instead of
            // E_INVALIDARG. RunServiceBlock later finds the pool under this key and queries it for
            // its interface again.
            entries_[key] = pool ? Variant(static_cast<Platform::IDispatch*>(pool.Get())) : Variant();
        } else if (std::u16string key = entry(u"ActiveObject_"); !key.empty()) {
            ComPtr<IUnknown> unknown;
            ReadObject(reader, full.c_str(), 0, Platform::IID_IUnknown, unknown);
            entries_[key] = unknown ? Variant(unknown.Get()) : Variant();
        }
    }
}

HRESULT CStartup::CreateContext(Platform::IDispatch** ppContext)
{
    if (!ppContext) return Platform::E_POINTER;
    *ppContext = nullptr;
    return Platform::ComBoundary([&] {
        *ppContext = ComPtr<Platform::IDispatch>(CreateContextObject().Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CStartup::AddProperty(Platform::IDispatch* pContext, const Bstr& strName, const Variant* pvValue)
{
    if (!pContext || !pvValue) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        ComPtr<IDispatchEx> bag;
        Check(pContext->QueryInterface(Platform::IID_IDispatchEx, bag.PutVoid()));
        Platform::DISPID id = 0;
        // Only the success of this call matters, since the id is not used afterwards. It comes
        // before the value is examined, so an empty value gets this far too.
        Check(bag->GetDispID(strName, 2, &id));
        // A script passes its variables by reference: the bag keeps a copy of the value.
        Variant value;
        Check(pvValue->Dereference(&value));
        // An empty value is not assigned.
        if (!value.IsEmpty()) PutByName(bag.Get(), strName, value);
        return Platform::S_OK;
    });
}

HRESULT CStartup::DeleteProperty(Platform::IDispatch* pContext, const Bstr& strName)
{
    if (!pContext || strName.IsNull()) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        ComPtr<IDispatchEx> bag;
        Check(pContext->QueryInterface(Platform::IID_IDispatchEx, bag.PutVoid()));
        return bag->DeleteMemberByName(strName, 2);
    });
}

HRESULT CStartup::GetValue(const Bstr& strName, Variant* pValue)
{
    if (!pValue) return Platform::E_POINTER;
    auto found = entries_.find(std::u16string(strName.View()));
    // A name without an entry is an invalid argument, and the caller's variant is then left as it
    // was.
    if (found == entries_.end()) return Platform::E_INVALIDARG;
    *pValue = found->second;
    return Platform::S_OK;
}

HRESULT CStartup::OutputDebugString(const Bstr& text, Platform::VARIANT_BOOL bShowMsgBox)
{
    // The debugger output and the message box both go to the debug trace: a server has no
    // desktop to show a box on.
    DebugTrace("%s", text.Utf8().c_str());
    if (bShowMsgBox) DebugTrace("Scripting action: %s", text.Utf8().c_str());
    return Platform::S_OK;
}

HRESULT CStartup::QueryDispatchInterface(const Bstr& pIID, Platform::IDispatch* object, Platform::IDispatch** ppReturned)
{
    if (!ppReturned) return Platform::E_INVALIDARG;
    *ppReturned = nullptr;
    return Platform::ComBoundary([&] {
        Platform::GUID iid{};
        // The identifier is parsed before the object is checked, so malformed text is reported
        // even when the object is null.
        Check(Platform::GuidFromString(pIID.View(), &iid));
        if (!object) return Platform::E_INVALIDARG;
        ComPtr<IUnknown> itf;
        // The interface found here cannot simply be handed out as IDispatch, because the script's
        // next query would fall back to the default one. The wrapper keeps it and forwards the
        // calls to it.
        Check(object->QueryInterface(iid, itf.PutVoid()));
        *ppReturned = ComPtr<Platform::IDispatch>(CDispatchWrapper::Make(std::move(itf)).Get()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CStartup::GetTickCount(std::int32_t* plTicks)
{
    if (!plTicks) return Platform::E_POINTER;
    // The count is cut to 32 bits first and then read as signed: after 2147483647 ms comes
    // -2147483648. Scripts can rely on differences between two readings, not on a single one.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(ModuleClock().now().time_since_epoch()).count();
    *plTicks = static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
    return Platform::S_OK;
}

HRESULT CStartup::GetActiveObject(const Bstr& strName, IUnknown** ppObject)
{
    if (!ppObject) return Platform::E_POINTER;
    *ppObject = nullptr;
    auto found = entries_.find(std::u16string(strName.View()));
    if (found == entries_.end()) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Variant object;
        // Pools and other objects are converted to IUnknown alike. An entry that does not convert,
        // such as one that holds no object, fails here with the conversion's error, whereas an
        // unknown name gives E_INVALIDARG.
        Check(Platform::ChangeType(object, found->second, Platform::VT_UNKNOWN));
        *ppObject = ComPtr<IUnknown>(object.Unknown()).Detach();
        return Platform::S_OK;
    });
}

HRESULT CStartup::InterfaceSupportsErrorInfo(REFIID riid) { return RuntimeErrorInfo(riid); }

// --- The run-time object -------------------------------------------------------------------

HRESULT CRuntime::Quit(std::int32_t nResultCode)
{
    // The branch is stored before the host is interrupted, so it is in place when Steps reads it
    // after the script has ended.
    branch_ = nResultCode;
    return Platform::ComBoundary([&] {
        c_.host->Interrupt();
        return Platform::S_OK;
    });
}

HRESULT CRuntime::ReportEventlogMessage(const Bstr& message, Platform::VARIANT_BOOL warning)
{
    ReportStepEvent(warning ? Log::EventType::Warning : Log::EventType::Information,
                    warning ? MSG_AASCRIPT_WARNING : MSG_AASCRIPT_INFORMATION, {message.Utf8()});
    return Platform::S_OK;
}

HRESULT CRuntime::RunServiceBlock(const Bstr& strName, Platform::IDispatch* pParams, std::int32_t* plResult)
{
    ComPtr<IUnknown> object;
    const HRESULT found = c_.startup->GetActiveObject(strName, object.Put());
    if (Platform::FAILED(found)) return found;
    ComPtr<IWorkingObjectPool> pool;
    // An entry that is an object but no pool is refused in the same way as a name that does not
    // exist.
    if (!object || Platform::FAILED(object->QueryInterface(IWorkingObjectPool::iid, pool.PutVoid())))
        return Platform::E_INVALIDARG;
    ComPtr<IDispatchEx> params;
    // Null parameters are allowed and passed on as null; an object that has no IDispatchEx is
    // refused.
    if (pParams && Platform::FAILED(pParams->QueryInterface(Platform::IID_IDispatchEx, params.PutVoid())))
        return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        // The working block is held for the length of the call only. When it fails, plResult keeps
        // the value the caller had put there.
        ComPtr<IServiceBlock> working = TakeServiceBlock(pool.Get());
        // The session's own stop event: a stop of the session also stops the called block.
        const HRESULT result = working->Run(c_.service.Get(), c_.session.Get(), params.Get(), c_.stop.Get());
        // The called block's failure is not the caller's: its branch is simply not given.
        if (result >= 0 && plResult) *plResult = result;
        return Platform::S_OK;
    });
}

HRESULT CRuntime::Give(Platform::IDispatch* object, Platform::IDispatch** out)
{
    if (!out) return Platform::E_POINTER;
    *out = object;
    // The reference returned through out belongs to the caller, so one is added here. A null
    // object is passed on as null, with success.
    if (object) object->AddRef();
    return Platform::S_OK;
}

HRESULT CRuntime::get_Branch(std::int32_t* plBranch)
{
    if (!plBranch) return Platform::E_INVALIDARG;
    *plBranch = branch_;
    return Platform::S_OK;
}

HRESULT CRuntime::get_IsStopEnabled(Platform::VARIANT_BOOL* pbEnabled)
{
    if (!pbEnabled) return Platform::E_INVALIDARG;
    *pbEnabled = *c_.stopEnabled;
    return Platform::S_OK;
}

// The flag belongs to the run and is set before the event is examined. In the other order, a stop
// fired between the two steps would be missed: the check would come too early and OnEvent would
// still see stopping disabled.
HRESULT CRuntime::put_IsStopEnabled(Platform::VARIANT_BOOL bEnabled)
{
    *c_.stopEnabled = bEnabled;
    if (!bEnabled || !c_.stop) return Platform::S_OK;
    return Platform::ComBoundary([&] {
        Platform::VARIANT_BOOL fired = Platform::VARIANT_FALSE;
        // A stop that came while stopping was disabled did not interrupt the host, so it is made
        // up for here.
        Check(c_.stop->get_IsFired(&fired));
        if (fired) c_.host->Interrupt();
        return Platform::S_OK;
    });
}

HRESULT CRuntime::InterfaceSupportsErrorInfo(REFIID riid) { return RuntimeErrorInfo(riid); }

// --- The action block ----------------------------------------------------------------------

HRESULT CAction::Load(IConfigObjectReader* reader, std::int32_t*)
{
    return Platform::ComBoundary([&] {
        // Read for its type only: it changes nothing, but a value that is no boolean is a bad
        // configuration.
        ReadProperty(reader, u"UseRegen", Platform::VT_BOOL, kOptional);
        // The startup object is built once per configured block, and each run hands this same
        // object to its run-time object.
        startup_ = ComPtr<IRuntime>(CStartup::Make(reader).Get());
        // The library is made on the calling thread: its engines need no apartment of their own.
        library_ = std::make_unique<CScriptLibrary>();
        if (!library_) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pScriptLibrary");
        library_->SetClock(ModuleClock());
        Bstr file;
        ReadString(reader, u"ScriptFile", kOptional, file);
        try {
            // A script file takes precedence over inline text, and the text is required only when
            // no file is given.
            if (!file.Empty()) {
                library_->LoadFile(std::u16string(file.View()));
            } else {
                Bstr script;
                ReadString(reader, u"Script", kRequired, script);
                library_->LoadText(script.View(), Bstr());
            }
        } catch (const ComError& failure) {
            // A script error goes to the log in detail and leaves as E_FAIL with the original
            // error information. Another failure is logged as an initialization error and passed
            // on unchanged.
            if (ReportScriptError(*library_, MSG_AASCRIPT_LIBRARY_ERROR, false))
                throw ComError(Platform::E_FAIL, failure.Info());
            ReportInitializationError(failure);
            throw;
        }
        return Platform::S_OK;
    });
}

// A COM failure or lack of memory becomes branch 1, the same result that Steps returns for a
// script that does not load or execute. Other exceptions pass through.
std::int32_t CActionRun::Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    std::int32_t result = 1;
    try {
        result = Steps(service, session, params, stop);
    } catch (const ComError&) {
        result = 1;
    } catch (const std::bad_alloc&) {
        result = 1;
    }
    // The run's state is cleared for its next use. Steps has returned by then and its subscription
    // is gone, so a late stop of this run cannot set the signal again.
    host_.Reset();
    stopSignal_ = false;
    return result;
}

// Returns 0 when the run is stopped before execution, when the branch is handed back through the
// parameters, or when it is not in the transition list; 1 on a failure; otherwise the branch or
// its position in the list.
std::int32_t CActionRun::Steps(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
{
    // Declared first, so it outlives the other locals and stop events are received until Steps
    // ends.
    StopSubscription subscription(stop, this);
    if (stopSignal_) return 0;
    CAction& block = TheBlock();
    if (!block.Library()) ThrowComErrorDescription(Platform::E_FAIL, "Assertion failed - m_pScriptLibrary");
    // The run works on a copy: what it adds below goes into its own host and not into the library
    // that the block's other runs start from.
    host_.CopyFrom(*block.Library());
    host_.SetClock(ModuleClock());
    host_.SetObjectBinder(BindObject);
    // Set for each run, because a script in an earlier one may have switched stopping off.
    stopEnabled_ = Platform::VARIANT_TRUE;
    // The context takes the addresses of the host and the flag, so Quit and put_IsStopEnabled act
    // on this very run.
    ComPtr<CRuntime> runtime = CRuntime::Make(RunContext{ComPtr<IRuntime>(block.Startup()), ComPtr<IDispatchEx>(params),
                                                         ComPtr<IDispatchEx>(session), ComPtr<IDispatchEx>(service),
                                                         ComPtr<IEventObject>(stop), &host_, &stopEnabled_});
    host_.AddNamedItem(Bstr(u"Kelvo"), ComPtr<IUnknown>(static_cast<IRuntime*>(runtime.Get())), true, false, false);

    // The run's own script is loaded apart from the host, so a load failure can be read from this
    // library alone and nothing half loaded is appended.
    CScriptLibrary local;
    const Variant file = params ? GetByName(params, Bstr(u"ScriptFile")) : Variant();
    try {
        // A file in the parameters comes before inline text. Without parameters neither is looked
        // for, and the configured script runs alone.
        if (!file.IsEmpty()) {
            Variant path;
            Check(Platform::ChangeType(path, file, Platform::VT_BSTR));
            local.LoadFile(std::u16string(path.Str().View()));
        } else if (params) {
            Variant script = GetByName(params, Bstr(u"Script"));
            // An object, passed by reference or not, is brought to IDispatch first, and the
            // conversion to text starts from that.
            if ((script.Type() & ~Platform::VT_BYREF) == Platform::VT_DISPATCH ||
                (script.Type() & ~Platform::VT_BYREF) == Platform::VT_UNKNOWN) {
                Variant object;
                Check(Platform::ChangeType(object, script, Platform::VT_DISPATCH));
                script = std::move(object);
            }
            Variant text;
            Check(Platform::ChangeType(text, script, Platform::VT_BSTR));
            // Empty text adds nothing, which is no error: the configured script still runs.
            if (!text.Str().Empty()) {
                Variant language;
                Check(Platform::ChangeType(language, GetByName(params, Bstr(u"Language")), Platform::VT_BSTR));
                local.LoadText(text.Str().View(), language.Str().Empty() ? Bstr() : language.Str());
            }
        }
    } catch (const ComError& failure) {
        // The failure is logged as a warning, whereas Load logs a script error as an error. The
        // run ends with branch 1 and the configured script is not executed either.
        if (!ReportScriptError(local, MSG_AASCRIPT_COMPILATION_ERROR, true)) ReportInitializationError(failure);
        return 1;
    }
    // The configured script's items are already in the host, so the run's own come after them.
    host_.AppendFrom(local);
    host_.SetWScriptEnabled(true);
    // A stop that arrived while the scripts were being loaded ends the run here, before any of
    // them executes.
    if (stopSignal_) return 0;
    try {
        host_.Execute();
    } catch (const ComError& failure) {
        if (!ReportScriptError(host_, MSG_AASCRIPT_EXECUTION_ERROR, true)) ReportInitializationError(failure);
        return 1;
    }
    // An exit code of -1 counts as none given. With exit code 3 and a Kelvo branch of 5 the result
    // is 3; with -1 it is 5.
    const std::int32_t branch = host_.ExitCode() != -1 ? host_.ExitCode() : runtime->Branch();

    const Variant returnCode = params ? GetByName(params, Bstr(u"ReturnBranchCode")) : Variant();
    if (!returnCode.IsEmpty()) {
        Variant flag;
        Check(Platform::ChangeType(flag, returnCode, Platform::VT_BOOL));
        // The caller gets the raw branch through its parameter object, the block itself returns 0,
        // and the transition list is not consulted.
        if (flag.Bool()) {
            PutByName(params, Bstr(u"ReturnedBranch"), Variant(branch));
            return 0;
        }
    }
    const Variant transitions = params ? GetByName(params, Bstr(u"Transitions")) : Variant();
    if (transitions.IsEmpty()) return branch;
    Variant text;
    Check(Platform::ChangeType(text, transitions, Platform::VT_BSTR));
    if (text.Str().Empty()) return branch;
    const std::vector<std::int32_t> codes = ParseTransitions(text.Str().View());
    // Positions start at 2, which keeps them apart from 0 for no match and 1 for a failure. With
    // "2|10|20", branch 10 returns 2, branch 20 returns 3 and branch 30 returns 0. Of duplicate
    // codes the first one counts.
    for (std::size_t k = 0; k < codes.size(); ++k)
        if (codes[k] == branch) return static_cast<std::int32_t>(k + 2);
    return 0;
}

HRESULT CActionRun::OnEvent(Platform::VARIANT_BOOL)
{
    // The signal is recorded even while stopping is disabled. Steps checks it before executing,
    // and the flag only holds back the interrupt, which put_IsStopEnabled makes up for later.
    stopSignal_ = true;
    if (stopEnabled_) return Platform::ComBoundary([&] {
            host_.Interrupt();
            return Platform::S_OK;
        });
    return Platform::S_OK;
}

} // namespace KELvo::ScriptStep
