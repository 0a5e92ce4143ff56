// Script engines: the one interface through which components run scripts, whatever the
// language. A component creates an engine by the language's ProgID ("JScript", "JavaScript"),
// gives it a site (the host: its named items, its error handling), parses script text into
// it, adds the named items whose objects the site hands out, and starts it: the global code
// of everything parsed runs on the calling thread. Another thread may interrupt a running
// script at any time.
//
// Engines are created by the ProgIDs registered with RegisterScriptLanguage; an unknown
// ProgID gives CO_E_CLASSSTRING, as an unregistered class name does.
#pragma once
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Guid.h"

#include <functional>
#include <memory>
#include <string_view>

namespace Platform::Script {

// Flags of AddNamedItem.
constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x2;      // the item's name is a global of the script
constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x8;  // the item's members are globals of the script
// Flags of ParseScriptText.
constexpr DWORD SCRIPTTEXT_ISVISIBLE = 0x2;
constexpr DWORD SCRIPTTEXT_ISPERSISTENT = 0x40;  // kept for clones

enum class ScriptState { Uninitialized = 0, Started = 1, Connected = 2, Disconnected = 3, Closed = 4, Initialized = 5 };

// A script error as the site is told of it. The line is zero-based (the start line given at
// parse time added); the position is the character position in the line where the engine
// knows it, else 0.
struct ScriptError {
    HRESULT code = 0;
    Bstr source;
    Bstr description;
    DWORD cookie = 0;     // the source cookie given at parse time
    ULONG line = 0;
    LONG position = 0;
    Bstr sourceLine;      // the text of that line
};

// The exception an interruption raises in the script (and reports when it is not caught).
struct Interruption {
    Bstr source;
    Bstr description;
    HRESULT code = 0;
};

// The host of an engine. Called on the thread that runs the script.
class ScriptSite {
public:
    // The object of a named item.
    virtual HRESULT GetItemObject(std::u16string_view name, ComPtr<IUnknown>* object) = 0;
    // An error the script did not handle: a parse error, an uncaught exception, an
    // interruption.
    virtual void OnScriptError(const ScriptError& error) = 0;
    // Before script code runs; a failure interrupts the script at once (no error is
    // reported for it).
    virtual HRESULT OnEnterScript() { return S_OK; }
    virtual void OnLeaveScript() {}
    // Whether the script may make objects by class name (ActiveXObject, CreateObject and
    // GetObject with a class); a host that gives its scripts only its own objects says no.
    virtual bool MayCreateObjects() { return true; }

protected:
    ~ScriptSite() = default;
};

class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;

    // The site (not owned; null detaches it).
    virtual HRESULT SetScriptSite(ScriptSite* site) = 0;
    virtual HRESULT InitNew() = 0;
    // Compiles the text; its global code runs when the engine is started. A syntax error is
    // reported to the site and returned (with *error filled when given).
    virtual HRESULT ParseScriptText(std::u16string_view code, DWORD cookie, ULONG startLine, DWORD flags,
                                    ScriptError* error = nullptr) = 0;
    // A named item: its object comes from the site when the engine starts. A name added
    // again keeps its place with the new flags.
    virtual HRESULT AddNamedItem(std::u16string_view name, DWORD flags) = 0;
    // The constants of a type library (as registered by the interface definitions) become
    // globals of the script (once, however often it is added). E_INVALIDARG for a library
    // not registered in that version.
    virtual HRESULT AddTypeLib(const GUID& libid, WORD major, WORD minor) = 0;
    // The script's global object: its functions and variables by name.
    virtual HRESULT GetScriptDispatch(ComPtr<IDispatch>* global) = 0;
    // Started (or Connected) runs the global code parsed so far on the calling thread;
    // Closed releases everything; Initialized keeps the parsed program and drops the run.
    virtual HRESULT SetScriptState(ScriptState state) = 0;
    virtual ScriptState GetScriptState() const = 0;
    // A new engine with the persistent program of this one and its named items, not
    // started, with no site.
    virtual HRESULT Clone(std::unique_ptr<ScriptEngine>* clone) = 0;
    // From any thread: the running script (or the next one started) throws the exception at
    // its next check, and at every check after it until the engine is closed or initialised
    // again, so a script that catches it cannot go on.
    virtual HRESULT InterruptScriptThread(const Interruption& exception) = 0;
    virtual HRESULT Close() = 0;
};

using ScriptEngineFactory = std::function<std::unique_ptr<ScriptEngine>()>;

// Registers a language under its ProgID (compared without regard to case); a later
// registration of the same name replaces it.
void RegisterScriptLanguage(std::u16string_view progId, ScriptEngineFactory factory);
// A new engine of the language; CO_E_CLASSSTRING for a name no language is registered under.
HRESULT CreateScriptEngine(std::u16string_view progId, std::unique_ptr<ScriptEngine>* engine);

// The codes of uncaught script errors that carry no failure code of their own.
constexpr HRESULT SCRIPT_E_ERROR = static_cast<HRESULT>(0x800A1000);     // Error, or a thrown value
constexpr HRESULT SCRIPT_E_EVAL = static_cast<HRESULT>(0x800A1001);      // EvalError
constexpr HRESULT SCRIPT_E_RANGE = static_cast<HRESULT>(0x800A1002);     // RangeError
constexpr HRESULT SCRIPT_E_REFERENCE = static_cast<HRESULT>(0x800A1003); // ReferenceError
constexpr HRESULT SCRIPT_E_SYNTAX = static_cast<HRESULT>(0x800A1004);    // SyntaxError
constexpr HRESULT SCRIPT_E_TYPE = static_cast<HRESULT>(0x800A1005);      // TypeError
constexpr HRESULT SCRIPT_E_URI = static_cast<HRESULT>(0x800A1006);       // URIError

} // namespace Platform::Script
