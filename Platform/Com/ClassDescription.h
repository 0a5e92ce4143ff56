// The descriptions of classes that fire events, for IProvideClassInfo: the interface
// definition generator registers, for every class with a default source interface, the
// class's default interface and its source interface with their members' ids and names, so
// an object of the class can hand out its class description (and a script host can find the
// events it may connect to). Registrations live as long as the library that holds them.
#pragma once
#include "Platform/Com/TypeInfo.h"

#include <cstddef>
#include <span>

namespace Platform {

struct DescribedMember {
    DISPID id;
    const char16_t* name;
};

// One type a class implements, with its IMPLTYPEFLAG_ flags.
struct DescribedType {
    GUID iid;
    const char16_t* name;
    INT flags;
    std::span<const DescribedMember> members;
};

class ClassDescriptionRegistration {
public:
    ClassDescriptionRegistration(const GUID& clsid, const char16_t* name, std::span<const DescribedType> types);
    ~ClassDescriptionRegistration();
    ClassDescriptionRegistration(const ClassDescriptionRegistration&) = delete;
    ClassDescriptionRegistration& operator=(const ClassDescriptionRegistration&) = delete;
};

// A new description (TKIND_COCLASS) of a registered class; TYPE_E_ELEMENTNOTFOUND when no
// loaded library registered it.
HRESULT GetClassDescription(const GUID& clsid, ITypeInfo** ppTI);

// IProvideClassInfo for a class object's interface list: ComObject<CThing, IThing, ...,
// ProvideClassInfoImpl<CLSID_Thing>>.
template <const GUID& Clsid>
class ProvideClassInfoImpl : public IProvideClassInfo {
public:
    HRESULT GetClassInfo(ITypeInfo** ppTI) override { return GetClassDescription(Clsid, ppTI); }

protected:
    ~ProvideClassInfoImpl() = default;
};

} // namespace Platform
