// Component categories in the registration store: "Component Categories\{catid}"
// holds a category's description (value "409"), and a class that implements a
// category has the key "CLSID\{clsid}\Implemented Categories\{catid}".
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/CoClassInfo.h"

#include <span>
#include <vector>

namespace Platform {

using CATID = GUID;

HRESULT RegisterCategory(const CATID& catid, std::u16string_view description);
HRESULT UnregisterCategory(const CATID& catid);
// The description; REGDB_E_KEYMISSING for an unknown category.
HRESULT GetCategoryDescription(const CATID& catid, Bstr* description);

struct RegisteredCategory {
    CATID catid;
    Bstr description;
};
// The registered categories, in CATID order.
HRESULT EnumCategories(std::vector<RegisteredCategory>* categories);

HRESULT RegisterClassImplCategories(REFCLSID clsid, std::span<const CATID> catids);
HRESULT UnregisterClassImplCategories(REFCLSID clsid, std::span<const CATID> catids);
// The registered classes that implement the category, in CLSID order.
HRESULT EnumClassesOfCategory(const CATID& catid, std::vector<CLSID>* classes);
// Whether the class implements the category.
bool ClassImplementsCategory(REFCLSID clsid, const CATID& catid);

} // namespace Platform
