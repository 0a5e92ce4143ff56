// What every language's engine does alike: it keeps the site, the parsed programs, the named
// items and the type libraries, moves between the states, clones its persistent programs and
// takes the interruption a running script is stopped with. The language supplies the rest.
//
// Derived: the engine; it is default-constructible (for Clone) and has
//   HRESULT Start();  // start (or go on with) the run: bind the items, run the new programs
//   void DropRun();   // drop the run (heap, interpreter) and its globals; idempotent
// Link: what the engine shares with the objects it hands out; `lock` is the engine's
// recursive lock, and DropRun may replace the link (the old lock stays with those objects).
// Program: a parsed program; `persistent` ones survive a reset and go to clones.
#pragma once
#include "Platform/Com/TypeLibConstants.h"
#include "Platform/Script/ScriptEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace Platform::Script {

template <class Derived, class Link, class Program>
class EngineCore : public ScriptEngine {
public:
    HRESULT SetScriptSite(ScriptSite* site) override
    {
        std::shared_ptr<Link> link = link_;
        std::lock_guard guard(link->lock);
        site_ = site;
        return S_OK;
    }
    HRESULT AddNamedItem(std::u16string_view name, DWORD flags) override
    {
        std::shared_ptr<Link> link = link_;
        std::lock_guard guard(link->lock);
        if (state_ == ScriptState::Closed) return E_UNEXPECTED;
        if (name.empty()) return E_INVALIDARG;
        // A host that adds its items again before every run replaces them rather than
        // piling them up.
        for (NamedItem& item : items_)
            if (item.name == name) {
                item.flags = flags;
                return S_OK;
            }
        items_.push_back({std::u16string(name), flags});
        return S_OK;
    }
    HRESULT AddTypeLib(const GUID& libid, WORD major, WORD minor) override
    {
        std::shared_ptr<Link> link = link_;
        std::lock_guard guard(link->lock);
        if (state_ == ScriptState::Closed) return E_UNEXPECTED;
        if (!FindTypeLibConstants(libid, major, minor, nullptr)) return E_INVALIDARG;
        for (const TypeLib& lib : typeLibs_)
            if (lib.libid == libid && lib.major == major && lib.minor == minor) return S_OK;
        typeLibs_.push_back({libid, major, minor});
        return S_OK;
    }
    HRESULT SetScriptState(ScriptState state) override
    {
        std::shared_ptr<Link> link = link_;
        std::lock_guard guard(link->lock);
        if (state_ == ScriptState::Closed) return E_UNEXPECTED;
        try {
            switch (state) {
            case ScriptState::Started:
            case ScriptState::Connected:
                return Self().Start();
            case ScriptState::Initialized:
            case ScriptState::Uninitialized:
                // The run is dropped; the persistent programs stay for the next start.
                Self().DropRun();
                std::erase_if(programs_, [](const Program& p) { return !p.persistent; });
                interrupted_ = false;
                state_ = state;
                return S_OK;
            case ScriptState::Disconnected:
                state_ = state;
                return S_OK;
            case ScriptState::Closed:
                return Close();
            }
            return E_INVALIDARG;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    ScriptState GetScriptState() const override { return state_; }
    HRESULT Clone(std::unique_ptr<ScriptEngine>* clone) override
    {
        if (!clone) return E_POINTER;
        std::shared_ptr<Link> link = link_;
        std::lock_guard guard(link->lock);
        if (state_ == ScriptState::Closed) return E_UNEXPECTED;
        try {
            auto made = std::make_unique<Derived>();
            EngineCore& copy = *made;
            // The parsed programs are shared: a clone runs them in globals of its own.
            for (const Program& p : programs_)
                if (p.persistent) copy.programs_.push_back(p);
            copy.items_ = items_;
            copy.typeLibs_ = typeLibs_;
            copy.state_ = ScriptState::Initialized;
            *clone = std::move(made);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT InterruptScriptThread(const Interruption& exception) override
    {
        // Not under the engine's lock: the script holds it while it runs.
        {
            std::lock_guard guard(interruptionLock_);
            if (interrupted_) return S_OK; // the first interruption is the one the script sees
            interruption_ = exception;
        }
        interrupted_ = true;
        return S_OK;
    }
    HRESULT Close() override
    {
        std::shared_ptr<Link> link = link_;
        std::lock_guard guard(link->lock);
        if (state_ == ScriptState::Closed) return S_OK;
        Self().DropRun();
        programs_.clear();
        items_.clear();
        typeLibs_.clear();
        site_ = nullptr;
        state_ = ScriptState::Closed;
        return S_OK;
    }

    // Asked on the thread that runs the script.
    bool MayCreateObjects() const { return !site_ || site_->MayCreateObjects(); }

protected:
    struct NamedItem {
        std::u16string name;
        DWORD flags = 0;
    };
    struct TypeLib {
        GUID libid;
        WORD major = 0, minor = 0;
    };

    // Makes the constants of the type libraries and the visible named items globals of the run
    // (define(name, value)) and collects the objects of the items whose members are globals.
    // Fails with the first item the site has no dispatch object for.
    template <class Define>
    HRESULT BindGlobals(Define&& define)
    {
        for (const TypeLib& lib : typeLibs_) {
            std::vector<TypeLibConstant> constants;
            FindTypeLibConstants(lib.libid, lib.major, lib.minor, &constants);
            for (const TypeLibConstant& c : constants)
                define(std::u16string(c.name), c.text ? Variant(c.text)
                                                      : (c.number >= INT32_MIN && c.number <= INT32_MAX
                                                             ? Variant(static_cast<std::int32_t>(c.number))
                                                             : Variant(static_cast<double>(c.number))));
        }
        for (const NamedItem& item : items_) {
            ComPtr<IUnknown> object;
            HRESULT hr = site_ ? site_->GetItemObject(item.name, &object) : E_UNEXPECTED;
            ComPtr<IDispatch> dispatch;
            if (SUCCEEDED(hr) && object) hr = object->QueryInterface(IID_IDispatch, dispatch.PutVoid());
            if (FAILED(hr) || !dispatch) return FAILED(hr) ? hr : E_NOINTERFACE;
            if (item.flags & SCRIPTITEM_ISVISIBLE) define(item.name, Variant(dispatch.Get()));
            if (item.flags & SCRIPTITEM_GLOBALMEMBERS) globalMembers_.push_back(dispatch);
        }
        return S_OK;
    }

    // The interruption the script was stopped with, as it is reported.
    void TakeInterruption(ScriptError* e)
    {
        std::lock_guard guard(interruptionLock_);
        e->code = interruption_.code;
        e->source = interruption_.source;
        e->description = interruption_.description;
    }

    std::shared_ptr<Link> link_ = std::make_shared<Link>();
    ScriptSite* site_ = nullptr;
    ScriptState state_ = ScriptState::Uninitialized;
    std::vector<Program> programs_;
    std::vector<NamedItem> items_;
    std::vector<TypeLib> typeLibs_;
    std::vector<ComPtr<IDispatch>> globalMembers_;
    std::atomic<bool> interrupted_{false};

private:
    Derived& Self() { return static_cast<Derived&>(*this); }

    std::mutex interruptionLock_;
    Interruption interruption_;
};

} // namespace Platform::Script
