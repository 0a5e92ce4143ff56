#include "Platform/Script/JsEngine.h"

#include "Platform/Com/TypeLibConstants.h"
#include "Platform/Script/JsHost.h"
#include "Platform/Script/VBScript/VbEngine.h"

#include "duktape.h"

#include <cmath>
#include <cstring>

extern "C" int kelvo_duk_exec_timeout_check(void* udata)
{
    return udata && static_cast<Platform::Script::JsEngine*>(udata)->StopsRunningScript() ? 1 : 0;
}

namespace Platform::Script {

namespace {

// duktape's last word on an error it cannot throw: there is no caller left to tell, so the
// process ends with the text on standard error.
void Fatal(void*, const char* message)
{
    std::fprintf(stderr, "script engine: fatal error: %s\n", message ? message : "(none)");
    std::abort();
}

std::string FileName(std::size_t program) { return "#" + std::to_string(program); }

HRESULT CodeOfKind(const std::string& name)
{
    if (name == "EvalError") return SCRIPT_E_EVAL;
    if (name == "RangeError") return SCRIPT_E_RANGE;
    if (name == "ReferenceError") return SCRIPT_E_REFERENCE;
    if (name == "SyntaxError") return SCRIPT_E_SYNTAX;
    if (name == "TypeError") return SCRIPT_E_TYPE;
    if (name == "URIError") return SCRIPT_E_URI;
    return SCRIPT_E_ERROR;
}

std::string StringProp(duk_context* ctx, int idx, const char* name)
{
    std::string text;
    if (duk_get_prop_string(ctx, idx, name) && duk_is_string(ctx, -1)) text = duk_get_string(ctx, -1);
    duk_pop(ctx);
    return text;
}

// The line (zero-based, counted from the text's start) of the program's text.
std::string LineOf(const std::string& text, std::size_t line)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < line; ++i) {
        start = text.find('\n', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    std::size_t end = text.find('\n', start);
    std::string result = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!result.empty() && result.back() == '\r') result.pop_back();
    return result;
}

duk_ret_t SafeCompile(duk_context* ctx, void*)
{
    // [text fileName] -> [function]
    duk_compile(ctx, 0);
    return 1;
}

duk_ret_t SafeDump(duk_context* ctx, void*)
{
    duk_dump_function(ctx);
    return 1;
}

duk_ret_t SafeLoadAndRun(duk_context* ctx, void*)
{
    // [buffer] -> [result]
    duk_load_function(ctx);
    duk_call(ctx, 0);
    return 1;
}

} // namespace

JsEngine::JsEngine() = default;

JsEngine::~JsEngine() { Close(); }

HRESULT JsEngine::InitNew()
{
    std::shared_ptr<JsHeapLink> link = link_;
    std::lock_guard guard(link->lock);
    if (state_ == ScriptState::Closed) return E_UNEXPECTED;
    EnsureHeap();
    state_ = ScriptState::Initialized;
    return S_OK;
}

void JsEngine::EnsureHeap()
{
    if (link_->ctx) return;
    duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, this, &Fatal);
    if (!ctx) throw std::bad_alloc();
    link_->ctx = ctx;
    Js::InstallHost(ctx);
    ran_ = 0;
    bound_ = false;
}

void JsEngine::DropRun()
{
    duk_context* ctx = link_->ctx;
    if (!ctx) return;
    // Gone before it is destroyed: what its finalizers release must not call back into it.
    link_->ctx = nullptr;
    duk_destroy_heap(ctx);
    // The host objects that stand for objects of this heap find it gone from now on.
    link_ = std::make_shared<JsHeapLink>();
    globalMembers_.clear();
    ran_ = 0;
    bound_ = false;
}

HRESULT JsEngine::ParseScriptText(std::u16string_view code, DWORD cookie, ULONG startLine, DWORD flags,
                                  ScriptError* error)
{
    std::shared_ptr<JsHeapLink> link = link_;
    std::lock_guard guard(link->lock);
    if (state_ == ScriptState::Closed) return E_UNEXPECTED;
    try {
        EnsureHeap();
        duk_context* ctx = link_->ctx;
        Program program;
        program.text = Js::Utf8(code);
        program.cookie = cookie;
        program.startLine = startLine;
        program.persistent = (flags & SCRIPTTEXT_ISPERSISTENT) != 0;
        const std::size_t index = programs_.size();
        duk_push_lstring(ctx, program.text.data(), program.text.size());
        const std::string name = FileName(index);
        duk_push_string(ctx, name.c_str());
        if (duk_safe_call(ctx, SafeCompile, nullptr, 2, 1) != DUK_EXEC_SUCCESS) {
            ScriptError e = ErrorAt(-1, true, -1);
            e.cookie = cookie;
            e.line += startLine;
            e.sourceLine = Bstr(Js::Utf16(LineOf(program.text, e.line - startLine).c_str(),
                                          LineOf(program.text, e.line - startLine).size()));
            duk_pop(ctx);
            Report(e);
            if (error) *error = e;
            return e.code;
        }
        if (duk_safe_call(ctx, SafeDump, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
            duk_pop(ctx);
            return E_FAIL;
        }
        duk_size_t size = 0;
        const void* data = duk_get_buffer_data(ctx, -1, &size);
        program.bytecode.assign(static_cast<const char*>(data), size);
        duk_pop(ctx);
        programs_.push_back(std::move(program));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT JsEngine::GetScriptDispatch(ComPtr<IDispatch>* global)
{
    if (!global) return E_POINTER;
    *global = nullptr;
    std::shared_ptr<JsHeapLink> link = link_;
    std::lock_guard guard(link->lock);
    if (state_ == ScriptState::Closed) return E_UNEXPECTED;
    EnsureHeap();
    duk_context* ctx = link_->ctx;
    duk_push_global_object(ctx);
    Variant value = Js::ToVariant(ctx, -1);
    duk_pop(ctx);
    if (value.Type() != VT_DISPATCH) return E_FAIL;
    *global = ComPtr<IDispatch>(value.Dispatch());
    return S_OK;
}

HRESULT JsEngine::Start()
{
    EnsureHeap();
    duk_context* ctx = link_->ctx;
    state_ = ScriptState::Started;
    if (!bound_) {
        bound_ = true;
        duk_push_global_object(ctx); // the Proxy: definitions go through to the real object
        const HRESULT hr = BindGlobals([ctx](const std::u16string& name, const Variant& value) {
            Js::PushVariant(ctx, value);
            duk_put_prop_string(ctx, -2, Js::Utf8(name).c_str());
        });
        duk_pop(ctx);
        if (FAILED(hr)) return hr;
    }
    if (site_ && FAILED(site_->OnEnterScript())) return S_OK; // the host keeps the script from running
    for (; ran_ < programs_.size(); ++ran_) {
        const std::size_t index = ran_;
        const Program& program = programs_[index];
        void* buffer = duk_push_fixed_buffer(ctx, program.bytecode.size());
        std::memcpy(buffer, program.bytecode.data(), program.bytecode.size());
        duk_int_t ran = DUK_EXEC_SUCCESS;
        {
            ScriptCall running(*this);
            ran = duk_safe_call(ctx, SafeLoadAndRun, nullptr, 1, 1);
        }
        if (ran != DUK_EXEC_SUCCESS) {
            ScriptError e = ErrorAt(-1, false, static_cast<std::ptrdiff_t>(index));
            duk_pop(ctx);
            ++ran_;
            Report(e);
            break; // an error ends the run
        }
        duk_pop(ctx);
    }
    if (site_) site_->OnLeaveScript();
    return S_OK;
}

ScriptError JsEngine::ErrorAt(int idx, bool compiling, std::ptrdiff_t program)
{
    duk_context* ctx = link_->ctx;
    ScriptError e;
    idx = duk_normalize_index(ctx, idx);
    std::size_t lineNumber = 0;
    if (duk_is_object(ctx, idx)) {
        if (duk_get_prop_string(ctx, idx, "lineNumber") && duk_is_number(ctx, -1))
            lineNumber = static_cast<std::size_t>(duk_get_number(ctx, -1));
        duk_pop(ctx);
        // The program the error's line belongs to (a function of an earlier program may fail).
        const std::string file = StringProp(ctx, idx, "fileName");
        if (file.size() > 1 && file[0] == '#') program = std::atoi(file.c_str() + 1);
    }
    if (program >= 0 && static_cast<std::size_t>(program) < programs_.size()) {
        const Program& p = programs_[static_cast<std::size_t>(program)];
        e.cookie = p.cookie;
        e.line = static_cast<ULONG>((lineNumber > 0 ? lineNumber - 1 : 0) + p.startLine);
        const std::string line = LineOf(p.text, lineNumber > 0 ? lineNumber - 1 : 0);
        e.sourceLine = Bstr(Js::Utf16(line.data(), line.size()));
    } else {
        e.line = static_cast<ULONG>(lineNumber > 0 ? lineNumber - 1 : 0);
    }
    if (!compiling && interrupted_) {
        TakeInterruption(&e);
        return e;
    }
    e.source = Bstr(compiling ? u"Script compilation error" : u"Script runtime error");
    if (duk_is_error(ctx, idx)) {
        bool haveNumber = false;
        if (duk_get_prop_string(ctx, idx, "number") && duk_is_number(ctx, -1)) {
            const double n = duk_get_number(ctx, -1);
            const auto code = static_cast<HRESULT>(static_cast<std::uint32_t>(static_cast<std::int64_t>(n)));
            if (n == std::floor(n) && FAILED(code)) {
                e.code = code;
                haveNumber = true;
            }
        }
        duk_pop(ctx);
        if (!haveNumber) e.code = CodeOfKind(StringProp(ctx, idx, "name"));
        std::string text = StringProp(ctx, idx, "description");
        if (text.empty()) text = StringProp(ctx, idx, "message");
        e.description = Bstr(Js::Utf16(text.data(), text.size()));
    } else {
        e.code = compiling ? SCRIPT_E_SYNTAX : SCRIPT_E_ERROR;
        duk_dup(ctx, idx);
        const char* text = duk_safe_to_string(ctx, -1);
        e.description = Bstr(Js::Utf16(text, std::strlen(text)));
        duk_pop(ctx);
    }
    return e;
}

void JsEngine::Report(const ScriptError& error)
{
    if (site_) site_->OnScriptError(error);
}

void RegisterBuiltInLanguages()
{
    auto make = [] { return std::unique_ptr<ScriptEngine>(new JsEngine); };
    RegisterScriptLanguage(u"JScript", make);
    RegisterScriptLanguage(u"JavaScript", make);
    RegisterScriptLanguage(u"VBScript", [] { return MakeVbScriptEngine(); });
}

} // namespace Platform::Script
