// The skeleton every service-block module is built on: an aggregate-only active object per
// block (IActiveObject, IClassFactory, ISupportErrorInfo) whose class factory makes the
// block's working objects (IServiceBlock, IEventObjectNotification, IObjectControl), the
// auxiliary active objects that are not blocks, and the readers of a block's configuration
// and of the property bags a run is given.
//
// A module links this library and defines BlockModule(), the module object its objects
// lock. A block is two classes:
//
//     class CWait;
//     class CWaitRun final : public CWorkingObject<CWaitRun, CWait> { ... Execute(...) ... };
//     class CWait final : public CBlock<CWait, CWaitRun> { ... LoadConfig(reader) ... };
//
// and its object-map entry uses BlockCreator<CWait>.
//
// Inside a module errors are ComError exceptions; every interface method below catches
// them, sets the thread's error information and returns the HRESULT.
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/Module.h"
#include "Components/Loom/Loom.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/ObjectControl.h"
#include "Platform/Com/Variant.h"

#include <cstdint>
#include <mutex>

namespace KELvo::ServiceBlocks {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::IDispatchEx;
using Platform::IUnknown;
using Platform::REFIID;
using Platform::Variant;

// The module whose lock every object of the skeleton holds while it lives; each block
// module defines it.
CModule& BlockModule();

// Flags of GetPropertyValue: 1 for a required property, 3 for an optional one (read as
// VT_EMPTY when missing).
constexpr std::int32_t kRequired = 1;
constexpr std::int32_t kOptional = 3;

// The configuration readers: each reads the property with GetPropertyValue and the type its
// field kind needs, and raises a failure of the reader unchanged, with the reader's error
// information.
Variant ReadProperty(IConfigObjectReader* reader, const char16_t* name, Platform::VARTYPE type, std::int32_t flags);
// An object reference: a non-empty object is asked for iid (its failure raised); anything
// else leaves the field empty.
void ReadObject(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, REFIID iid,
                ComPtr<IUnknown>& field);
template <class I>
void ReadObject(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, ComPtr<I>& field)
{
    ComPtr<IUnknown> read;
    ReadObject(reader, name, flags, I::iid, read);
    field = ComPtr<I>(static_cast<I*>(static_cast<IUnknown*>(read.Get())));
}
// A 32-bit integer; unchanged when the property reads as empty.
void ReadLong(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, std::int32_t& field);
// A boolean kept as 1 or 0; unchanged when empty.
void ReadBool(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, std::uint8_t& field);
// A string; a null string when the property is not one (missing and optional).
void ReadString(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags, Bstr& field);
// Any value, as stored.
Variant ReadAny(IConfigObjectReader* reader, const char16_t* name, std::int32_t flags);

// Property bags of a run (context objects, parameters): get and put by name. A put of an
// object, an array or a reference tries DISPATCH_PROPERTYPUTREF first. Failures raised.
Variant GetByName(Platform::IDispatch* bag, const Bstr& name);
void PutByName(Platform::IDispatch* bag, const Bstr& name, const Variant& value);

// A working object of the block behind the pool, for IServiceBlock; a failure of Get2 is
// raised with the pool's error information.
ComPtr<IServiceBlock> TakeServiceBlock(IWorkingObjectPool* pool);

// A new context object (an empty bag) and a new event object that nobody fires.
ComPtr<IDispatchEx> CreateContextObject();
ComPtr<IEventObject> CreateEventObject();

// Raises a failed call's HRESULT with the error information the thread holds (the callee's).
inline void Check(HRESULT hr) { CheckComResult(hr); }

// A block's active object. Impl provides
//     std::int32_t LoadConfig(IConfigObjectReader*)   // reads the fields, returns the register flags
// and the working objects' class Working, constructed from Impl*.
template <class Impl, class Working, class... More>
class CBlock : public Platform::ComObject<Impl, IActiveObject, Platform::IClassFactory, Platform::ISupportErrorInfo,
                                          More...> {
public:
    using ComBase = Platform::ComObject<Impl, IActiveObject, Platform::IClassFactory, Platform::ISupportErrorInfo, More...>;

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        return Platform::ComBoundary([&] {
            const std::int32_t registerFlags = static_cast<Impl*>(this)->LoadConfig(reader);
            if (flags) *flags = registerFlags;
            return Platform::S_OK;
        });
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }

    // Working objects are made only aggregated by the pool that hands them out.
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (!outer) return Platform::E_FAIL;
        return Working::CreateInstance(outer, riid, ppv, static_cast<Impl*>(this));
    }
    HRESULT LockServer(int) override { return Platform::E_NOTIMPL; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IActiveObject::iid ? Platform::S_OK : Platform::S_FALSE;
    }

protected:
    CBlock() : lock_(BlockModule()) {}

private:
    Platform::ServerLock lock_;
};

// The creator of a block class: aggregated by the manager or not at all.
template <class Impl>
HRESULT BlockCreator(IUnknown* outer, REFIID riid, void** ppv)
{
    if (!ppv) return Platform::E_POINTER;
    *ppv = nullptr;
    if (!outer) return Platform::E_FAIL;
    return Impl::ComBase::CreateInstance(outer, riid, ppv);
}

// A working object of the block Block. Impl provides
//     std::int32_t Execute(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop)
// which returns the branch (or a negative HRESULT) and raises ComError on failure.
//
// The working object keeps its block alive while it is handed out: the pool activates it
// before handing it out and deactivates it when it comes back, and between the two it holds
// a reference on the block (through the block's controlling unknown). An idle object in the
// pool holds none, so the pool and its idle objects never keep each other.
template <class Impl, class Block, class... More>
class CWorkingObject
    : public Platform::ComObject<Impl, IServiceBlock, IEventObjectNotification, Platform::IObjectControl, More...> {
public:
    explicit CWorkingObject(Block* block) : block_(block), lock_(BlockModule()) {}

    HRESULT Run(IDispatchEx* service, IDispatchEx* session, IDispatchEx* params, IEventObject* stop) override
    {
        // Held for the run too: a caller may run a working object it did not get from a pool.
        ComPtr<IUnknown> keep(block_->ControllingUnknown());
        return Platform::ComBoundary(
            [&] { return static_cast<HRESULT>(static_cast<Impl*>(this)->Execute(service, session, params, stop)); });
    }
    HRESULT OnEvent(Platform::VARIANT_BOOL) override { return Platform::S_OK; }
    HRESULT Activate() override
    {
        std::lock_guard guard(holdLock_);
        hold_ = ComPtr<IUnknown>(block_->ControllingUnknown());
        return Platform::S_OK;
    }
    void Deactivate() override
    {
        static_cast<Impl*>(this)->OnDeactivate();
        ComPtr<IUnknown> released;
        std::lock_guard guard(holdLock_);
        released = std::move(hold_);
    }
    Platform::BOOL CanBePooled() override { return 1; }

protected:
    Block& TheBlock() { return *block_; }
    // What a working object drops when it goes back to the pool.
    void OnDeactivate() {}

private:
    Block* block_;
    Platform::ServerLock lock_;
    std::mutex holdLock_;
    ComPtr<IUnknown> hold_;
};

// The active-object part of an auxiliary class (a graph or binding object): Base is its
// ComObject, which lists IActiveObject and ISupportErrorInfo among its interfaces. Impl
// provides LoadConfig as a block does. Aggregation is refused.
template <class Base>
class CAuxiliary : public Base {
public:
    static constexpr bool aggregatable = false;

    HRESULT Load(IConfigObjectReader* reader, std::int32_t* flags) override
    {
        return Platform::ComBoundary([&] {
            const std::int32_t registerFlags = LoadConfig(reader);
            if (flags) *flags = registerFlags;
            return Platform::S_OK;
        });
    }
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return riid == IActiveObject::iid ? Platform::S_OK : Platform::S_FALSE;
    }

protected:
    CAuxiliary() : lock_(BlockModule()) {}
    virtual std::int32_t LoadConfig(IConfigObjectReader* reader) = 0;

private:
    Platform::ServerLock lock_;
};

} // namespace KELvo::ServiceBlocks
