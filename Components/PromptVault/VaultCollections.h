// The lists the store hands out, each over a snapshot: items (IMRItems and the item
// enumerator IEnumMRItem), owner names (IMRUsers) and services with their texts per
// language (IMRServices of IMRService). They never go back to the database, except a
// service asking the manager for the default language.
#pragma once
#include "Components/PromptVault/VaultManager.h"
#include "Platform/Com/Enum.h"

#include <map>

namespace KELvo::PromptVault {

using ItemList = std::shared_ptr<const std::vector<ComPtr<IMRItem>>>;

// An indexed list of the items found by one query. The items themselves are shared: get_Item and
// the enumerators give out references to the same objects, and only the list of pointers is fixed.
class CMRItems final : public Platform::ComObject<CMRItems, Platform::DispatchImpl<IMRItems>,
                                                  Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMRItems>>,
                                                  Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    // Takes the vector over and makes it const, so no method can add or remove entries afterwards.
    explicit CMRItems(std::vector<ComPtr<IMRItem>> items)
        : items_(std::make_shared<const std::vector<ComPtr<IMRItem>>>(std::move(items)))
    {
    }
    HRESULT get_Item(std::int32_t index, IMRItem** item) override;
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get__NewEnum(Platform::IUnknown** enumerator) override;
    HRESULT get_ItemInfos(Platform::Variant* infos) override;
    HRESULT _ItemInfos(std::int32_t size, std::int32_t* length, MRItemInfo* infos) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // Being declared first, it is destroyed last, after the item references have been released.
    CModuleLock m_moduleLock;
    // Never null, even for an empty list, because the constructor always makes the vector. The
    // methods rely on that and do not check.
    ItemList items_;
};

// A cursor over a list of items. Next moves position_ without a lock, so callers on several
// threads need an enumerator each or must take turns.
class CEnumMRItem final : public Platform::ComObject<CEnumMRItem, IEnumMRItem, Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    // The list must not be null, as the methods read it unchecked. A position at or beyond the end
    // is allowed and gives no items.
    CEnumMRItem(ItemList items, std::size_t position) : items_(std::move(items)), position_(position) {}
    HRESULT Next(std::uint32_t celt, IMRItem** items, std::uint32_t* fetched) override;
    HRESULT Skip(std::uint32_t celt) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMRItem** enumerator) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock m_moduleLock;
    ItemList items_;
    // Index of the next item to hand out; equal to the size of the list once all have been
    // delivered.
    std::size_t position_;
};

// Holds its own copies of the names, so it needs neither the manager nor a lock.
class CMRUsers final : public Platform::ComObject<CMRUsers, Platform::DispatchImpl<IMRUsers>,
                                                  Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMRUsers>>,
                                                  Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CMRUsers(std::vector<Bstr> names) : names_(std::move(names)) {}
    HRESULT get_Item(std::int32_t index, Bstr* name) override;
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get__NewEnum(Platform::IUnknown** enumerator) override;
    HRESULT Delete(const Bstr& name) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock m_moduleLock;
    std::vector<Bstr> names_;
};

// What a service object is made from.
struct MRServiceData {
    std::int32_t language = -1;
    Bstr name;
    bool defaultItemsOnly = true;
    // Keyed by language number. The order of the map matters: get_DisplayName falls back on its
    // first entry.
    std::map<std::int32_t, Bstr> displayNames;
    std::map<std::int32_t, Bstr> descriptions;
    // May be null. CMRService takes a reference of its own when it is constructed, so the pointer
    // has to be alive only until then.
    CPromptVault* manager = nullptr;
};

// One service with its texts. Changes made through the setters stay in this object and are seen by
// everyone who holds it.
class CMRService final
    : public Platform::ComObject<CMRService, Platform::DispatchImpl<IMRService>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMRService>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CMRService(MRServiceData data);
    HRESULT get_Name(Bstr* name) override;
    HRESULT get_DisplayName(std::int32_t language, Bstr* displayName) override;
    HRESULT put_DisplayName(std::int32_t language, const Bstr& displayName) override;
    HRESULT get_Description(std::int32_t language, Bstr* description) override;
    HRESULT put_Description(std::int32_t language, const Bstr& description) override;
    HRESULT get_DefaultItemsOnly(Platform::VARIANT_BOOL* defaultOnly) override;
    HRESULT put_DefaultItemsOnly(Platform::VARIANT_BOOL defaultOnly) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // Called with lock_ held, by the getters that accept -1.
    HRESULT SystemLanguage(std::int32_t* language);

    CModuleLock m_moduleLock;
    // Recursive, because it is held while the manager is asked for the language: a call that came
    // back to this service on the same thread would otherwise block.
    std::recursive_mutex lock_;
    // Read and written only under lock_ once the object is constructed.
    MRServiceData data_;
    // Keeps the manager alive as long as the service. Null when none was given.
    ComPtr<IPromptVault> managerRef_;
};

// Gives out the same service objects on every call, so a text set through one pointer shows up
// through the others.
class CMRServices final
    : public Platform::ComObject<CMRServices, Platform::DispatchImpl<IMRServices>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IMRServices>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;
    explicit CMRServices(std::vector<ComPtr<IMRService>> services) : services_(std::move(services)) {}
    HRESULT get_Item(std::int32_t index, IMRService** service) override;
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get__NewEnum(Platform::IUnknown** enumerator) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock m_moduleLock;
    std::vector<ComPtr<IMRService>> services_;
};

} // namespace KELvo::PromptVault
