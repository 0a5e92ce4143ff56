#include "Platform/Com/TypeInfo.h"

#include "Platform/Com/Object.h"

#include <set>

namespace Platform {

namespace {

class TypeDescription final : public ComObject<TypeDescription, ITypeInfo> {
public:
    static constexpr bool aggregatable = false;

    TypeDescription(TYPEKIND kind, const GUID& guid, std::u16string_view name, LCID lcid,
                    std::vector<TypeVariable> variables)
        : name_(name), variables_(std::move(variables))
    {
        attr_.guid = guid;
        attr_.lcid = lcid;
        attr_.typekind = kind;
        attr_.cVars = static_cast<WORD>(variables_.size());
    }

    HRESULT GetTypeAttr(TYPEATTR* attr) override
    {
        if (!attr) return E_POINTER;
        *attr = attr_;
        return S_OK;
    }
    HRESULT GetVarDesc(UINT index, VARDESC* desc) override
    {
        if (!desc) return E_POINTER;
        if (index >= variables_.size()) return TYPE_E_ELEMENTNOTFOUND;
        const TypeVariable& v = variables_[index];
        *desc = VARDESC{v.memid, v.vt, 0, v.varkind};
        return S_OK;
    }
    HRESULT GetDocumentation(MEMBERID memid, Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr();
        if (memid == MEMBERID_NIL) return ComBoundary([&] { *name = Bstr(name_); });
        for (const TypeVariable& v : variables_)
            if (v.memid == memid) return ComBoundary([&] { *name = Bstr(v.name); });
        return TYPE_E_ELEMENTNOTFOUND;
    }

private:
    TYPEATTR attr_;
    std::u16string name_;
    const std::vector<TypeVariable> variables_;
};

} // namespace

HRESULT MakeTypeInfo(TYPEKIND kind, const GUID& guid, std::u16string_view name, LCID lcid,
                     std::vector<TypeVariable> variables, ITypeInfo** ppTInfo)
{
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    // The count of a description is a 16-bit field.
    if (variables.size() > 0xFFFF) return E_INVALIDARG;
    std::set<MEMBERID> ids;
    for (const TypeVariable& v : variables)
        if (!ids.insert(v.memid).second) return E_INVALIDARG;
    return TypeDescription::CreateInstance(nullptr, ITypeInfo::iid, reinterpret_cast<void**>(ppTInfo), kind, guid,
                                           name, lcid, std::move(variables));
}

} // namespace Platform
