// "JScript" and "JavaScript": the engine on duktape. One heap per engine, used by one thread
// at a time (a call from another thread waits; the running thread may re-enter, as a host
// object calling back into the script does). The parsed program is kept as compiled bytecode,
// so a clone loads it into a fresh heap without compiling again.
//
// The script's global object is a Proxy over duktape's own, so that the members of the
// named items added with SCRIPTITEM_GLOBALMEMBERS are reached by bare names: a name the
// global object lacks is looked up in those items, in the order they were added.
#pragma once
#include "Platform/Script/ScriptEngine.h"

#include <atomic>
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

class JsEngine final : public ScriptEngine {
public:
    JsEngine();
    ~JsEngine() override;

    HRESULT SetScriptSite(ScriptSite* site) override;
    HRESULT InitNew() override;
    HRESULT ParseScriptText(std::u16string_view code, DWORD cookie, ULONG startLine, DWORD flags,
                            ScriptError* error) override;
    HRESULT AddNamedItem(std::u16string_view name, DWORD flags) override;
    HRESULT AddTypeLib(const GUID& libid, WORD major, WORD minor) override;
    HRESULT GetScriptDispatch(ComPtr<IDispatch>* global) override;
    HRESULT SetScriptState(ScriptState state) override;
    ScriptState GetScriptState() const override { return state_; }
    HRESULT Clone(std::unique_ptr<ScriptEngine>* clone) override;
    HRESULT InterruptScriptThread(const Interruption& exception) override;
    HRESULT Close() override;

    // For the heap's callbacks.
    bool Interrupted() const { return interrupted_.load(std::memory_order_relaxed); }
    // The objects of the items whose members are globals, in the order they were added.
    const std::vector<ComPtr<IDispatch>>& GlobalMembers() const { return globalMembers_; }
    const std::shared_ptr<JsHeapLink>& Link() const { return link_; }

private:
    struct Program {
        std::string bytecode;
        std::string text; // UTF-8, for the source line of an error
        DWORD cookie = 0;
        ULONG startLine = 0;
        bool persistent = false;
    };
    struct NamedItem {
        std::u16string name;
        DWORD flags = 0;
    };
    struct TypeLib {
        GUID libid;
        WORD major = 0, minor = 0;
    };

    void EnsureHeap();
    void DestroyHeap();
    HRESULT Start();
    // The error at the top of the stack, as the site is told of it; program is the index of
    // the program that raised it (none: from its fileName).
    ScriptError ErrorAt(int index, bool compiling, std::ptrdiff_t program);
    void Report(const ScriptError& error);

    std::shared_ptr<JsHeapLink> link_ = std::make_shared<JsHeapLink>();
    ScriptSite* site_ = nullptr;
    ScriptState state_ = ScriptState::Uninitialized;
    std::vector<Program> programs_;
    std::size_t ran_ = 0; // programs whose global code has run in this heap
    bool bound_ = false;  // named items and type libraries made globals of this heap
    std::vector<NamedItem> items_;
    std::vector<TypeLib> typeLibs_;
    std::vector<ComPtr<IDispatch>> globalMembers_;
    std::atomic<bool> interrupted_{false};
    std::mutex interruptionLock_;
    Interruption interruption_;
};

} // namespace Platform::Script
