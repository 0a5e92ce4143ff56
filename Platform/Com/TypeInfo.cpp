/*
 * Builds type descriptions and answers queries about them from vectors held in memory.
 * MakeTypeInfo checks the list sizes, member ids and implemented types, then creates a
 * TypeDescription that takes the vectors over; the getters rely on those checks and do not repeat
 * them. Variables and functions are read by index, names by member id across both lists, and
 * implemented types through a reference number handed back to GetRefTypeInfo.
 */
#include "Platform/Com/TypeInfo.h"

#include "Platform/Com/Object.h"

#include <set>

namespace Platform {

namespace {

class TypeDescription final : public ComObject<TypeDescription, ITypeInfo> {
public:
    static constexpr bool aggregatable = false;

    TypeDescription(TYPEKIND kind, const GUID& guid, std::u16string_view name, LCID lcid,
                    std::vector<TypeVariable> variables, std::vector<TypeFunction> functions,
                    std::vector<TypeImplementation> implemented)
        : name_(name), variables_(std::move(variables)), functions_(std::move(functions)),
          implemented_(std::move(implemented))
    {
        attr_.guid = guid;
        attr_.lcid = lcid;
        attr_.typekind = kind;
        // The counts come from the members, because the constructor's parameters have already been
        // moved from. The casts cannot truncate: MakeTypeInfo refuses lists longer than 0xFFFF.
        attr_.cVars = static_cast<WORD>(variables_.size());
        attr_.cFuncs = static_cast<WORD>(functions_.size());
        attr_.cImplTypes = static_cast<WORD>(implemented_.size());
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
        // wVarFlags is reported as 0, since a TypeVariable has no flags to pass on.
        const TypeVariable& v = variables_[index];
        *desc = VARDESC{v.memid, v.vt, 0, v.varkind};
        return S_OK;
    }
    HRESULT GetDocumentation(MEMBERID memid, Bstr* name) override
    {
        if (!name) return E_POINTER;
        *name = Bstr();
        if (memid == MEMBERID_NIL) return ComBoundary([&] { *name = Bstr(name_); });
        const std::u16string* member = MemberName(memid);
        if (!member) return TYPE_E_ELEMENTNOTFOUND;
        return ComBoundary([&] { *name = Bstr(*member); });
    }
    HRESULT GetFuncDesc(UINT index, FUNCDESC* desc) override
    {
        if (!desc) return E_POINTER;
        if (index >= functions_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *desc = FUNCDESC{functions_[index].memid};
        return S_OK;
    }
    HRESULT GetNames(MEMBERID memid, Bstr* names, UINT max, UINT* count) override
    {
        // names may be null only when max is 0. Such a call still checks the member id: a known
        // one gives S_OK with *count 0, an unknown one the error.
        if (!count || (max && !names)) return E_POINTER;
        *count = 0;
        const std::u16string* member = MemberName(memid);
        if (!member) return TYPE_E_ELEMENTNOTFOUND;
        if (max == 0) return S_OK;
        return ComBoundary([&] {
            names[0] = Bstr(*member);
            *count = 1;
        });
    }
    HRESULT GetImplTypeFlags(UINT index, INT* flags) override
    {
        if (!flags) return E_POINTER;
        if (index >= implemented_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *flags = implemented_[index].flags;
        return S_OK;
    }
    // A reference is the implemented type's index.
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override
    {
        if (!ref) return E_POINTER;
        if (index >= implemented_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ref = index;
        return S_OK;
    }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** ppTInfo) override
    {
        if (!ppTInfo) return E_POINTER;
        *ppTInfo = nullptr;
        // The bound is checked here too, since a caller can pass a number that never came from
        // GetRefTypeOfImplType. The temporary ComPtr takes a reference of its own and Detach hands
        // it to the caller, so the description keeps the one it holds.
        if (ref >= implemented_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ppTInfo = ComPtr<ITypeInfo>(implemented_[ref].type).Detach();
        return S_OK;
    }

private:
    // Searches the variables, then the functions, and gives null for an unknown id. The order
    // cannot change the answer, because ids are unique across both lists. The pointer leads into
    // the const vectors and stays valid as long as this object does.
    const std::u16string* MemberName(MEMBERID memid) const
    {
        for (const TypeVariable& v : variables_)
            if (v.memid == memid) return &v.name;
        for (const TypeFunction& f : functions_)
            if (f.memid == memid) return &f.name;
        return nullptr;
    }

    TYPEATTR attr_;
    std::u16string name_;
    const std::vector<TypeVariable> variables_;
    const std::vector<TypeFunction> functions_;
    const std::vector<TypeImplementation> implemented_;
};

} // namespace

HRESULT MakeTypeInfo(TYPEKIND kind, const GUID& guid, std::u16string_view name, LCID lcid,
                     std::vector<TypeVariable> variables, ITypeInfo** ppTInfo)
{
    return MakeTypeInfo(kind, guid, name, lcid, std::move(variables), {}, {}, ppTInfo);
}

HRESULT MakeTypeInfo(TYPEKIND kind, const GUID& guid, std::u16string_view name, LCID lcid,
                     std::vector<TypeVariable> variables, std::vector<TypeFunction> functions,
                     std::vector<TypeImplementation> implemented, ITypeInfo** ppTInfo)
{
    if (!ppTInfo) return E_POINTER;
    *ppTInfo = nullptr;
    // The counts of a description are 16-bit fields.
    if (variables.size() > 0xFFFF || functions.size() > 0xFFFF || implemented.size() > 0xFFFF) return E_INVALIDARG;
    // One set serves both loops, so a variable and a function that both use id 5 are refused just
    // as two variables would be. MemberName depends on this.
    std::set<MEMBERID> ids;
    for (const TypeVariable& v : variables)
        if (!ids.insert(v.memid).second) return E_INVALIDARG;
    for (const TypeFunction& f : functions)
        if (!ids.insert(f.memid).second) return E_INVALIDARG;
    // Without this check GetRefTypeInfo could return S_OK together with a null pointer.
    for (const TypeImplementation& i : implemented)
        if (!i.type) return E_INVALIDARG;
    // The vectors are moved only here, after the checks have read them; the null first argument
    // means no outer object, in line with aggregatable being false.
    return TypeDescription::CreateInstance(nullptr, ITypeInfo::iid, reinterpret_cast<void**>(ppTInfo), kind, guid,
                                           name, lcid, std::move(variables), std::move(functions),
                                           std::move(implemented));
}

} // namespace Platform
