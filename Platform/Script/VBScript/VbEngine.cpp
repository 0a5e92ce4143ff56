/*
 * Parses script text as it arrives and queues it with its cookie and start line; nothing in it
 * runs until Start walks the queue with a single interpreter. Start and GetScriptDispatch make
 * that interpreter on first need, and DropRun discards it, after which the queue is played from
 * its beginning. The global objects handed to callers hold the link rather than the engine, so
 * they may outlive the run. Failures go to the site with their lines shifted by the start line.
 */
#include "Platform/Script/VBScript/VbEngine.h"

#include "Platform/Com/Object.h"
#include "Platform/Com/TypeLibConstants.h"
#include "Platform/Script/EngineCore.h"
#include "Platform/Script/VBScript/VbInterpreter.h"
#include "Platform/Script/VBScript/VbParser.h"

#include <atomic>
#include <mutex>

namespace Platform::Script {

namespace {

using namespace Vb;

// The engine's lock and its interpreter, shared with the global object it hands out: one
// thread at a time runs the script (others wait; the running thread may come back through
// the global object), and the global object finds the interpreter gone once the engine
// closed or dropped its run.
struct VbLink {
    std::recursive_mutex lock;
    // Borrowed from VbEngine::vm_: set by EnsureInterpreter, nulled by DropRun before the
    // interpreter is destroyed. Test it under the lock before each use.
    Interpreter* vm = nullptr;
};

class CGlobalObject final : public ComObject<CGlobalObject, IDispatch> {
public:
    explicit CGlobalObject(std::shared_ptr<VbLink> link) : link_(std::move(link)) {}

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, const char16_t* const* names, UINT count, LCID, DISPID* ids) override
    {
        std::lock_guard guard(link_->lock);
        if (!link_->vm) return E_UNEXPECTED;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i)
            if (!link_->vm->FindGlobalName(names[i], &ids[i])) {
                // An unknown name does not end the loop: every slot is filled, so a caller asking
                // for one unknown and one known name still gets the ID of the second.
                ids[i] = DISPID_UNKNOWN;
                hr = DISP_E_UNKNOWNNAME;
            }
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT*) override
    {
        std::lock_guard guard(link_->lock);
        if (!link_->vm) return E_UNEXPECTED;
        return link_->vm->InvokeGlobal(id, flags, params, result, excep);
    }

private:
    std::shared_ptr<VbLink> link_;
};

std::u16string LineOf(const std::u16string& text, std::uint32_t line)
{
    std::size_t start = 0;
    for (std::uint32_t i = 0; i < line; ++i) {
        start = text.find(u'\n', start);
        if (start == std::u16string::npos) return {};
        ++start;
    }
    std::size_t end = text.find(u'\n', start);
    std::u16string result = text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (!result.empty() && result.back() == u'\r') result.pop_back();
    return result;
}

// A parsed program.
struct VbSource {
    std::shared_ptr<const Program> program;
    std::u16string text;
    DWORD cookie = 0;
    ULONG startLine = 0;
    bool persistent = false;
};

class VbEngine final : public EngineCore<VbEngine, VbLink, VbSource>, private Interpreter::Host {
public:
    // Closes here because vm_ and the Host overrides still exist; they would be gone by the time
    // the base destructor ran.
    ~VbEngine() override { Close(); }

    HRESULT InitNew() override
    {
        std::lock_guard guard(Lock());
        if (state_ == ScriptState::Closed) return E_UNEXPECTED;
        state_ = ScriptState::Initialized;
        return S_OK;
    }
    HRESULT ParseScriptText(std::u16string_view code, DWORD cookie, ULONG startLine, DWORD flags,
                            ScriptError* error) override
    {
        std::lock_guard guard(Lock());
        if (state_ == ScriptState::Closed) return E_UNEXPECTED;
        try {
            auto program = std::make_shared<Program>();
            SyntaxError syntax;
            // Keeps its own copy of the text, since the view belongs to the caller and LineOf
            // needs the text for errors at run time too.
            Source source{nullptr, std::u16string(code), cookie, startLine, (flags & SCRIPTTEXT_ISPERSISTENT) != 0};
            if (!Parse(code, program.get(), &syntax)) {
                ScriptError e;
                // The language's error number goes into the low word: 1002 becomes 0x800A03EA.
                e.code = static_cast<HRESULT>(0x800A0000u + static_cast<std::uint32_t>(syntax.number));
                e.source = Bstr(u"VBScript compilation error");
                e.description = Bstr(ErrorText(syntax.number));
                e.cookie = cookie;
                e.line = startLine + syntax.where.line;
                e.position = static_cast<LONG>(syntax.where.column);
                e.sourceLine = Bstr(LineOf(source.text, syntax.where.line));
                if (site_) site_->OnScriptError(e);
                if (error) *error = e;
                return e.code;
            }
            source.program = std::move(program);
            // Only text that parsed gets here, so Start never meets a half-built program.
            programs_.push_back(std::move(source));
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT GetScriptDispatch(ComPtr<IDispatch>* global) override
    {
        if (!global) return E_POINTER;
        std::lock_guard guard(Lock());
        if (state_ == ScriptState::Closed) return E_UNEXPECTED;
        // The caller may ask before the first Start; the object then works but finds no names yet.
        EnsureInterpreter();
        *global = ComPtr<IDispatch>(static_cast<IDispatch*>(CGlobalObject::Make(link_).Get()));
        return S_OK;
    }

private:
    friend EngineCore;
    using Source = VbSource;

    std::recursive_mutex& Lock() { return link_->lock; }

    bool Interrupted() override { return interrupted_.load(std::memory_order_relaxed); }
    const std::vector<ComPtr<IDispatch>>& GlobalMembers() override { return globalMembers_; }
    bool MayCreateObjects() override { return EngineCore::MayCreateObjects(); }

    void EnsureInterpreter()
    {
        if (vm_) return;
        vm_ = std::make_unique<Interpreter>(static_cast<Interpreter::Host&>(*this));
        link_->vm = vm_.get();
        ran_ = 0;
        bound_ = false;
    }
    // The link is cleared first, so a global object called while the interpreter releases its
    // variables answers E_UNEXPECTED instead of reaching into it.
    void DropRun()
    {
        if (!vm_) return;
        link_->vm = nullptr;
        link_ = std::make_shared<VbLink>(); // the old lock stays with the objects handed out
        vm_.reset();
        globalMembers_.clear();
        ran_ = 0;
        bound_ = false;
    }

    HRESULT Start()
    {
        EnsureInterpreter();
        state_ = ScriptState::Started;
        if (!bound_) {
            // Set before the call, so names are bound at most once per interpreter, even if
            // BindGlobals fails.
            bound_ = true;
            const HRESULT hr =
                BindGlobals([this](const std::u16string& name, const Variant& value) { vm_->DefineGlobal(name, value); });
            if (FAILED(hr)) return hr;
        }
        // When the site refuses entry, nothing runs, ran_ stays put and OnLeaveScript is not
        // called.
        if (site_ && FAILED(site_->OnEnterScript())) return S_OK;
        for (; ran_ < programs_.size(); ++ran_) {
            const Source& source = programs_[ran_];
            try {
                vm_->Run(source.program);
            } catch (const RuntimeError& error) {
                ScriptError e;
                e.code = StatusOf(error);
                e.source = Bstr(error.source.empty() ? u"VBScript runtime error" : error.source);
                e.description = Bstr(error.description);
                e.cookie = source.cookie;
                e.line = source.startLine + error.where.line;
                e.position = static_cast<LONG>(error.where.column);
                e.sourceLine = Bstr(LineOf(source.text, error.where.line));
                // Counted as run before the site hears of it, so a failing program is not
                // repeated. If the second of three fails, ran_ becomes 2 and the third waits for
                // the next Start.
                ++ran_;
                if (site_) site_->OnScriptError(e);
                break;
            } catch (const StopSignal&) {
                ScriptError e;
                TakeInterruption(&e);
                e.cookie = source.cookie;
                // A stop carries no position within the text, so the start line is all that can be
                // given.
                e.line = source.startLine;
                ++ran_;
                if (site_) site_->OnScriptError(e);
                break;
            }
        }
        // Reached after either break as well, which pairs it with OnEnterScript. Script errors do
        // not change the S_OK result; the site has already had them.
        if (site_) site_->OnLeaveScript();
        return S_OK;
    }

    std::unique_ptr<Interpreter> vm_;
    // Index of the first program in programs_ that the current interpreter has not run.
    std::size_t ran_ = 0;
    bool bound_ = false;
};

} // namespace

std::unique_ptr<ScriptEngine> MakeVbScriptEngine()
{
    return std::make_unique<VbEngine>();
}

} // namespace Platform::Script
