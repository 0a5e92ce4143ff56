// "JScript" and "JavaScript": the engine on duktape. One heap per engine, used by one thread
// at a time (a call from another thread waits; the running thread may re-enter, as a host
// object calling back into the script does). The parsed program is kept as compiled bytecode,
// so a clone loads it into a fresh heap without compiling again.
//
// The script's global object is a Proxy over duktape's own, so that the members of the
// named items added with SCRIPTITEM_GLOBALMEMBERS are reached by bare names: a name the
// global object lacks is looked up in those items, in the order they were added.
#pragma once
#include "Platform/Script/EngineCore.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct duk_hthread;
typedef struct duk_hthread duk_context;

namespace Platform::Script {

// What outlives the engine for the objects it handed to the host: the host objects that
// stand for script objects reach the heap through it and find it gone once the engine
// closed.
struct JsHeapLink {
    std::recursive_mutex lock; // the heap's lock
    duk_context* ctx = nullptr; // null once the heap is gone
};

// A parsed program.
struct JsProgram {
    std::string bytecode;
    std::string text; // UTF-8, for the source line of an error
    DWORD cookie = 0;
    ULONG startLine = 0;
    bool persistent = false;
};

class JsEngine final : public EngineCore<JsEngine, JsHeapLink, JsProgram> {
public:
    JsEngine();
    ~JsEngine() override;

    HRESULT InitNew() override;
    HRESULT ParseScriptText(std::u16string_view code, DWORD cookie, ULONG startLine, DWORD flags,
                            ScriptError* error) override;
    HRESULT GetScriptDispatch(ComPtr<IDispatch>* global) override;

    // For the heap's callbacks.
    bool Interrupted() const { return interrupted_.load(std::memory_order_relaxed); }
    // Whether the heap's periodic check stops what runs now: only script code is stopped.
    // The engine's own work on the heap (building it, binding the globals, handing out the
    // global object, answering the host's questions about script objects) runs outside any
    // call that could catch the stop, so the stop must not reach it.
    bool StopsRunningScript() const { return scriptCalls_ > 0 && Interrupted(); }
    // Held, under the heap's lock, around a protected call that runs script code.
    class ScriptCall {
    public:
        explicit ScriptCall(JsEngine& engine) : engine_(engine) { ++engine_.scriptCalls_; }
        ~ScriptCall() { --engine_.scriptCalls_; }
        ScriptCall(const ScriptCall&) = delete;
        ScriptCall& operator=(const ScriptCall&) = delete;

    private:
        JsEngine& engine_;
    };
    // The objects of the items whose members are globals, in the order they were added.
    const std::vector<ComPtr<IDispatch>>& GlobalMembers() const { return globalMembers_; }
    const std::shared_ptr<JsHeapLink>& Link() const { return link_; }

private:
    friend EngineCore;
    using Program = JsProgram;

    void EnsureHeap();
    void DropRun(); // destroys the heap
    HRESULT Start();
    // The error at the top of the stack, as the site is told of it; program is the index of
    // the program that raised it (none: from its fileName).
    ScriptError ErrorAt(int index, bool compiling, std::ptrdiff_t program);
    void Report(const ScriptError& error);

    std::size_t ran_ = 0; // programs whose global code has run in this heap
    bool bound_ = false;  // named items and type libraries made globals of this heap
    int scriptCalls_ = 0; // protected calls running script code, nested
};

} // namespace Platform::Script
