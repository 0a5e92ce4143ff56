// The script library: an ordered set of scripts, each on an engine of its language, with the
// objects, type-library references and text resources they use. It is loaded from a script
// file, script text or a script package, then run any number of times: every script sees
// the global functions and variables of the scripts before it. An engine's error becomes an
// HRESULT and a text with file and line; the record stays for the user's report.
//
// A library is used by one thread at a time; Interrupt is the one call from other threads.
#pragma once
#include "Components/ServiceBlocks/ScriptHost/ScriptItem.h"
#include "Components/ServiceBlocks/ScriptHost/XmlElement.h"

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"
#include "Platform/Sync/Clock.h"

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo::ScriptHost {

// Where a script came from and how its lines are reported.
struct ScriptItemInfo {
    Bstr sourceName;            // the file or job; may be null
    std::int32_t lineOffset = 1; // added to the engine's line in every report
    std::u16string itemName;
};

struct TypeLibDef {
    Platform::GUID clsid{};
    std::int32_t major = 1;
    std::int32_t minor = 0;
};

// The name unnamed scripts get, followed by their number.
inline constexpr std::u16string_view kDefaultItemName = u"Kelvo_Named_Script_Item";

class CScriptLibrary final : private ScriptSiteOwner {
public:
    CScriptLibrary() = default;
    ~CScriptLibrary();
    CScriptLibrary(const CScriptLibrary&) = delete;
    CScriptLibrary& operator=(const CScriptLibrary&) = delete;

    // Loading: each starts with Reset, and each failure is a ComError (its script error, if
    // any, kept in LastError).
    // ".js" and ".vbs" files (by their extension, in any case) are scripts; others packages.
    void LoadFile(const std::u16string& path);
    // Code in the language; package text when language is null.
    void LoadText(std::u16string_view text, const Bstr& language);
    // The other library's scripts (cloned, in its order), its named items that are not local
    // only, its type-library references and its resources, added to these.
    void AppendFrom(const CScriptLibrary& other);
    void CopyFrom(const CScriptLibrary& other);
    // Adds a script under the info's name, replacing (and moving to the end) one of that name,
    // or with replaceInPlace keeping that one's place in the order; unnamed scripts are
    // numbered. Not while the library runs: the replaced engine may be the running one.
    void AddScript(const CScriptItem& item, const ScriptItemInfo& info, bool replaceInPlace = false);

    void AddNamedItem(const Bstr& name, Platform::ComPtr<Platform::IUnknown> object, bool globalMembers, bool connectEvents,
                      bool localOnly);
    void AddTypeLibRef(const TypeLibDef& def);
    void AddResource(const Bstr& id, const Bstr& text);
    Bstr GetResource(const Bstr& id) const;
    // The type-library references by the registry form of their GUID.
    const std::map<std::u16string, TypeLibDef>& TypeLibRefs() const { return typeLibs_; }
    void SetSourceName(const Bstr& name) { sourceName_ = name; }

    // Runs every script in order; an interruption skips the rest and is no failure.
    void Execute();
    // From any thread.
    void Interrupt();
    // Forgets scripts, named items and the source name; references and resources stay.
    void Reset();

    // The global a script can call by that name: the scripts' globals first, then the members
    // of the named items that give theirs. Null when nothing answers.
    Platform::ComPtr<Platform::IDispatch> FindGlobalName(std::u16string_view name, Platform::LCID lcid, Platform::DISPID* id);

    const ScriptErrorInfo& LastError() const { return error_; }
    // The script the last error came from, or null.
    const ScriptItemInfo* FailedItemInfo() const;
    // The scripts in the order they run.
    const std::vector<ScriptItemInfo>& Items() const { return order_; }

    // The host objects. With WScript enabled every run gets a fresh "WScript" object;
    // "Kelvo_SH_Runtime" it gets always.
    void SetWScriptEnabled(bool enabled) { wscriptEnabled_ = enabled; }
    // Whether scripts may make objects by class name (on by default); a host that gives its
    // scripts only its own objects turns it off.
    void SetObjectCreationAllowed(bool allowed) { objectCreation_ = allowed; }
    // Set by WScript.Quit; -1 when a run did not set it.
    std::int32_t ExitCode() const { return exitCode_; }
    void SetExitCode(std::int32_t code) { exitCode_ = code; }
    // What WScript.Sleep sleeps on (the machine's clock unless the user gives its own); the
    // sleep is not interrupted, a stop takes effect when it returns. A negative time sleeps
    // not at all.
    void SetClock(Platform::Sync::Clock& clock) { clock_ = &clock; }
    void Sleep(std::int32_t milliseconds);
    // How WScript.GetObject binds a name; without a binder no name binds (MK_E_SYNTAX).
    using ObjectBinder = std::function<HRESULT(std::u16string_view name, Platform::ComPtr<Platform::IUnknown>* object)>;
    void SetObjectBinder(ObjectBinder binder) { binder_ = std::move(binder); }
    Platform::ComPtr<Platform::IUnknown> BindObject(std::u16string_view name);
    // Connects the object's events to the script functions named prefix + event: at once
    // while a run goes on, else when the next run starts. The object must describe its class
    // (IProvideClassInfo; else E_NOINTERFACE) with a default source interface.
    void ConnectObject(const Platform::ComPtr<Platform::IUnknown>& object, const Bstr& prefix);
    // Disconnects and forgets every connection of that object (by identity), no other.
    void DisconnectObject(const Platform::ComPtr<Platform::IUnknown>& object);

private:
    struct NamedItemEntry {
        Platform::ComPtr<Platform::IUnknown> object;
        bool globalMembers = false;
        bool localOnly = false;
    };

    HRESULT GetItemObject(std::u16string_view name, Platform::ComPtr<Platform::IUnknown>* object) override;
    void OnScriptError(const Platform::Script::ScriptError& error) override;
    bool MayCreateObjects() override { return objectCreation_; }

    // What a package's job adds (in PackageJob.cpp).
    void ProcessJob(const XmlElement& job);
    void AddScriptElement(const XmlElement& script);
    void PrepareEngines();
    Platform::ComPtr<Platform::IDispatch> ScriptDispatch(const std::u16string& itemName);
    void SetNamed(const std::u16string& name, NamedItemEntry entry);

    // An object whose events call the script functions named prefix + event (in
    // EventConnections.cpp).
    struct EventConnection {
        Platform::ComPtr<Platform::IUnknown> object;
        Platform::ComPtr<Platform::IUnknown> sink; // null while not connected
        Bstr prefix;
        Platform::GUID source{};
        DWORD cookie = 0;
    };
    void Connect(EventConnection& connection);
    static void Disconnect(EventConnection& connection);
    // A loaded script joins even when loading failed, so its file and line can be reported;
    // then the load fails.
    void AddLoaded(CScriptItem& item, const ScriptItemInfo& info, const std::exception_ptr& failure);

    std::map<std::u16string, std::unique_ptr<CScriptItem>> items_;
    std::vector<ScriptItemInfo> order_;
    std::map<std::u16string, NamedItemEntry> named_;
    std::map<std::u16string, TypeLibDef> typeLibs_; // by the GUID's registry form
    std::map<std::u16string, std::u16string> resources_;
    std::map<std::u16string, Platform::ComPtr<Platform::IDispatch>> scriptDispatches_;
    std::vector<EventConnection> connections_;
    // Guards named_ and scriptDispatches_ for event sinks reading them from their own threads;
    // never held while an engine or an object is called.
    mutable std::mutex namesLock_;
    Bstr sourceName_;
    ScriptErrorInfo error_;
    std::int32_t exitCode_ = -1;
    bool wscriptEnabled_ = false;
    std::atomic<bool> objectCreation_{true};
    Platform::Sync::Clock* clock_ = &Platform::Sync::SteadyClock::instance();
    ObjectBinder binder_;

    // Set whenever the library is not running or was interrupted: errors are then not
    // recorded (those an interruption causes never are).
    std::atomic<bool> stopped_{true};
    // Guards items_ and running_ against Interrupt from another thread.
    std::mutex interruptLock_;
    bool running_ = false;
};

} // namespace KELvo::ScriptHost
