// Stand-ins of what the number check reaches beside the user directory: the active object
// manager (objects by configuration path), a working-object pool handing out one object, and
// an address translator that rates sequences from its table and writes down each question,
// with the line it translates to. Shared by the outbound tests and the benchmarks.
#pragma once
#include "Components/Orb/Orb.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Components/Switchboard/Model/KELvoSwitchboard.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KELvo::Outbound::Tests {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::Variant;

// A line the translator chooses.
class CLineStandIn final : public Platform::ComObject<CLineStandIn, Platform::IDispatch> {
public:
    HRESULT GetTypeInfoCount(Platform::UINT* n) override { return *n = 0, Platform::S_OK; }
    HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override { return Platform::E_NOTIMPL; }
    HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const*, Platform::UINT, Platform::LCID, Platform::DISPID*) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Invoke(Platform::DISPID, Platform::REFIID, Platform::LCID, Platform::WORD, Platform::DISPPARAMS*, Variant*,
                   Platform::EXCEPINFO*, Platform::UINT*) override
    {
        return Platform::E_NOTIMPL;
    }

protected:
    // Stands in for the line's own interface: the block asks for it and passes it on.
    HRESULT QueryMore(Platform::REFIID riid, void** ppv) override
    {
        if (riid == ISwitchboardLine::iid) {
            AddRef();
            *ppv = static_cast<Platform::IDispatch*>(this);
            return Platform::S_OK;
        }
        *ppv = nullptr;
        return Platform::E_NOINTERFACE;
    }
};

// A working-object pool handing out one object for any interface it has.
class CPoolStandIn final : public Platform::ComObject<CPoolStandIn, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    explicit CPoolStandIn(ComPtr<Platform::IUnknown> object) : object_(std::move(object)) {}
    HRESULT Get(Platform::IUnknown** out) override
    {
        *out = ComPtr<Platform::IUnknown>(object_).Detach();
        return Platform::S_OK;
    }
    HRESULT Get2(Platform::REFIID riid, void** out) override { return object_->QueryInterface(riid, out); }

private:
    ComPtr<Platform::IUnknown> object_;
};

// Rates sequences from its table (valid when absent), fails for those in `failing`, and
// translates any number it rates valid to a line.
class CTranslatorStandIn final
    : public Platform::ComObject<CTranslatorStandIn, Platform::DispatchImpl<ISwitchboardAddressTranslator2>,
                                 Platform::Via<ISequenceValidator, Platform::DispatchImpl<ISwitchboardAddressTranslator2>>> {
public:
    std::map<std::u16string, std::int32_t> ratings;
    std::set<std::u16string> failing;
    std::mutex lock;
    std::vector<std::string> asked; // "trustee sequence"
    ComPtr<CLineStandIn> line = CLineStandIn::Make();

    HRESULT IsSequenceValid(const Bstr& trustee, const Bstr& sequence, _SV_RESULT* result) override
    {
        {
            std::lock_guard guard(lock);
            asked.push_back(trustee.Utf8() + " " + sequence.Utf8());
        }
        if (failing.count(std::u16string(sequence.View()))) return Platform::E_FAIL;
        auto found = ratings.find(std::u16string(sequence.View()));
        *result = static_cast<_SV_RESULT>(found == ratings.end() ? 1 : found->second);
        return Platform::S_OK;
    }
    HRESULT TranslateAddress(const Bstr& trustee, const Bstr& number, std::int32_t flags, Bstr* toDial,
                             Platform::IUnknown** lockOut, IWorkingObjectPool** linePool) override
    {
        {
            std::lock_guard guard(lock);
            asked.push_back("translate " + trustee.Utf8() + " " + number.Utf8() + " " + std::to_string(flags));
        }
        auto found = ratings.find(std::u16string(number.View()));
        if (found != ratings.end() && found->second != 1) return static_cast<HRESULT>(0x80040400);
        *toDial = number;
        *lockOut = nullptr;
        *linePool = ComPtr<IWorkingObjectPool>(CPoolStandIn::Make(ComPtr<Platform::IUnknown>(line.Get())).Get()).Detach();
        return Platform::S_OK;
    }
};

// Objects of the configuration by path; an unknown path is not found.
class CManagerStandIn final
    : public Platform::ComObject<CManagerStandIn, Platform::DispatchImpl<IActiveObjectManager>> {
public:
    std::map<std::u16string, ComPtr<Platform::IUnknown>> objects;

    HRESULT GetActiveObjectByPath(const Bstr& path, Platform::VARIANT_BOOL, Platform::IUnknown** out) override
    {
        auto found = objects.find(std::u16string(path.View()));
        if (found == objects.end()) return static_cast<HRESULT>(0x80070002);
        *out = ComPtr<Platform::IUnknown>(found->second).Detach();
        return Platform::S_OK;
    }
    HRESULT _GetActiveObjectByPath(const Bstr&, Platform::VARIANT_BOOL, const Platform::IID&, void**) override { return Platform::E_NOTIMPL; }
    HRESULT GetActiveObjectByID(const Bstr&, Platform::VARIANT_BOOL, Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT _GetActiveObjectByID(const Bstr&, Platform::VARIANT_BOOL, const Platform::IID&, void**) override { return Platform::E_NOTIMPL; }
    HRESULT Shutdown() override { return Platform::E_NOTIMPL; }
    HRESULT _Ping() override { return Platform::E_NOTIMPL; }
    HRESULT get_Info(Bstr*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_VersionMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMajor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_BuildMinor(std::int32_t*) override { return Platform::E_NOTIMPL; }
    HRESULT get_IsDebugBuild(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get__ProcessId(std::int32_t*) override { return Platform::E_NOTIMPL; }
};

} // namespace KELvo::Outbound::Tests
