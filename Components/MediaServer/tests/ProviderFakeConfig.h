// What the provider reads of its configuration, as tests give it: configured pools, the
// "Pools" collection and the configuration reader.
#pragma once
#include "Components/Switchboard/Resources/KELvoSwitchboardResources.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ProviderTesting {

using namespace KELvo;
using Platform::Bstr;
using Platform::GUID;
using Platform::HRESULT;
using Platform::Variant;

constexpr HRESULT kReaderFailure = Platform::E_ACCESSDENIED;

// A configured pool as the manager hands it out: a working-object pool whose Get2 gives the
// resource pool.
class FakePool final : public Platform::ComObject<FakePool, IResourcePool, Platform::DispatchImpl<IWorkingObjectPool>> {
public:
    static constexpr bool aggregatable = false;
    FakePool(std::u16string name, const GUID& resourceClass) : name_(std::move(name)), class_(resourceClass) {}

    HRESULT get_Name(Bstr* ret) override { return *ret = Bstr(name_), Platform::S_OK; }
    HRESULT get_Provider(IResourceProvider**) override { return Platform::E_NOTIMPL; }
    HRESULT get_ResourceClass(GUID* ret) override { return *ret = class_, Platform::S_OK; }
    HRESULT ResourcesAreStatic(Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT ResourcesHaveInterface(const GUID*, Platform::VARIANT_BOOL*) override { return Platform::E_NOTIMPL; }
    HRESULT get_Capacity(Platform::ULONG*) override { return Platform::E_NOTIMPL; }
    HRESULT AllocateSResource(IResourceEventNotification*, Platform::ULONG, IResourceInfo**) override
    {
        return Platform::E_NOTIMPL;
    }
    HRESULT Get(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }

private:
    std::u16string name_;
    GUID class_;
};

// The value of "Pools": a collection of items.
class FakeCollection final : public Platform::ComObject<FakeCollection, Platform::DispatchImpl<IValue>,
                                                        Platform::DispatchImpl<IValueCollection>> {
public:
    static constexpr bool aggregatable = false;
    explicit FakeCollection(std::vector<Variant> items) : items_(std::move(items)) {}

    HRESULT get_Value(Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT GetInterface(const Platform::IID& riid, void** ppv) override { return QueryInterface(riid, ppv); }
    HRESULT get_Item(std::int32_t, Variant*) override { return Platform::E_NOTIMPL; }
    HRESULT _NewEnum(Platform::IUnknown**) override { return Platform::E_NOTIMPL; }
    HRESULT get_Count(std::int32_t* ret) override { return *ret = static_cast<std::int32_t>(items_.size()), Platform::S_OK; }
    HRESULT EnumerateValues(Platform::IEnumVARIANT** ret) override
    {
        *ret = Platform::MakeEnumVariant(items_).Detach();
        return Platform::S_OK;
    }

private:
    std::vector<Variant> items_;
};

// "Pools" as the test gives it; nothing given makes the read fail.
class FakeReader final : public Platform::ComObject<FakeReader, Platform::DispatchImpl<IConfigObjectReader>> {
public:
    static constexpr bool aggregatable = false;
    explicit FakeReader(std::optional<Variant> pools) : pools_(std::move(pools)) {}
    HRESULT get_ConfigObject(IConfigObject**) override { return Platform::E_NOTIMPL; }
    HRESULT GetPropertyValue(const Bstr& key, std::int32_t type, std::int32_t flags, Variant* ret) override
    {
        EXPECT_EQ(key.Utf8(), "Pools");
        EXPECT_EQ(type, Platform::VT_UNKNOWN);
        EXPECT_EQ(flags, 1);
        if (!pools_) return kReaderFailure;
        *ret = *pools_;
        return Platform::S_OK;
    }

private:
    std::optional<Variant> pools_;
};

} // namespace ProviderTesting
