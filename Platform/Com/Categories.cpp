/*
 * Keeps component categories, and the classes that implement them, as keys and values of the
 * registration store. No state is held here: each call fetches the store and builds its key paths
 * from the GUIDs. A category and the classes marked with it are separate records, so neither side
 * checks or cleans up the other.
 */
#include "Platform/Com/Categories.h"

#include "Platform/Com/RegistrationStore.h"

#include <algorithm>

namespace Platform {

namespace {

std::string CategoryKey(const CATID& catid) { return "Component Categories\\" + GuidToString(catid); }
std::string ImplementedKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid) + "\\Implemented Categories"; }

} // namespace

HRESULT RegisterCategory(const CATID& catid, std::u16string_view description)
{
    // "409" is the locale of the description: the registry keeps one text per language.
    return GetRegistrationStore()->SetValue(CategoryKey(catid), "409", Utf16ToUtf8(description));
}

// Classes marked with the category keep their marks. The result is S_OK whether or not the
// category was there.
HRESULT UnregisterCategory(const CATID& catid)
{
    GetRegistrationStore()->DeleteTree(CategoryKey(catid));
    return S_OK;
}

HRESULT GetCategoryDescription(const CATID& catid, Bstr* description)
{
    if (!description) return E_POINTER;
    auto text = GetRegistrationStore()->GetValue(CategoryKey(catid), "409");
    if (!text) return REGDB_E_KEYMISSING;
    *description = Bstr::FromUtf8(*text);
    return S_OK;
}

HRESULT EnumCategories(std::vector<RegisteredCategory>* categories)
{
    if (!categories) return E_POINTER;
    categories->clear();
    auto store = GetRegistrationStore();
    for (const std::string& name : store->Subkeys("Component Categories")) {
        CATID catid;
        if (FAILED(GuidFromString(std::string_view(name), &catid))) continue; // not a category key
        auto text = store->GetValue("Component Categories\\" + name, "409");
        // A category key without a "409" value is still listed, with an empty description, while
        // GetCategoryDescription answers REGDB_E_KEYMISSING for it.
        categories->push_back({catid, Bstr::FromUtf8(text ? *text : std::string())});
    }
    std::sort(categories->begin(), categories->end(),
              [](const RegisteredCategory& a, const RegisteredCategory& b) { return a.catid < b.catid; });
    return S_OK;
}

HRESULT RegisterClassImplCategories(REFCLSID clsid, std::span<const CATID> catids)
{
    auto store = GetRegistrationStore();
    for (const CATID& c : catids) {
        // The first failure ends the loop, and the keys made before it stay.
        HRESULT hr = store->CreateKey(ImplementedKey(clsid) + "\\" + GuidToString(c));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT UnregisterClassImplCategories(REFCLSID clsid, std::span<const CATID> catids)
{
    auto store = GetRegistrationStore();
    for (const CATID& c : catids)
        store->DeleteTree(ImplementedKey(clsid) + "\\" + GuidToString(c));
    // The parent key goes only once its last category is gone, so categories not named in this
    // call survive.
    if (store->KeyExists(ImplementedKey(clsid)) && store->Subkeys(ImplementedKey(clsid)).empty())
        store->DeleteTree(ImplementedKey(clsid));
    return S_OK;
}

bool ClassImplementsCategory(REFCLSID clsid, const CATID& catid)
{
    return GetRegistrationStore()->KeyExists(ImplementedKey(clsid) + "\\" + GuidToString(catid));
}

HRESULT EnumClassesOfCategory(const CATID& catid, std::vector<CLSID>* classes)
{
    if (!classes) return E_POINTER;
    classes->clear();
    auto store = GetRegistrationStore();
    const std::string cat = GuidToString(catid);
    for (const std::string& name : store->Subkeys("CLSID")) {
        GUID clsid;
        if (FAILED(GuidFromString(std::string_view(name), &clsid))) continue; // not a class key
        // The path uses the key name as the store spelled it, not one rebuilt from the parsed
        // GUID. The presence of the key is the whole mark; no value is read.
        if (store->KeyExists("CLSID\\" + name + "\\Implemented Categories\\" + cat)) classes->push_back(clsid);
    }
    // Sorting makes the result independent of the order in which the store lists its keys.
    std::sort(classes->begin(), classes->end());
    return S_OK;
}

} // namespace Platform
