// Toolkit classes: the configuration class a class's objects are created under, the
// ProgID recorded in new configuration objects, and the creator of instances. Registered
// classes are found by configuration class name (exact comparison; the first class
// registered under a name keeps it); the table exists while any class is registered.
// Registrations are static objects made when the library is loaded.
#pragma once
#include "Components/Configuration/SettingsKit/CtkObjectBase.h"

#include <string>
#include <string_view>

namespace KELvo {

class CCtkClass {
public:
    // A new instance, not yet given its context; *core is its toolkit object.
    using Creator = ComPtr<ICtkObject> (*)(CCtkObjectBase** core);
    enum class Registration { Registered, Unregistered };

    CCtkClass(std::u16string_view name, std::u16string_view progId, Creator create,
              Registration registration = Registration::Registered);
    ~CCtkClass();
    CCtkClass(const CCtkClass&) = delete;
    CCtkClass& operator=(const CCtkClass&) = delete;

    std::u16string_view Name() const { return m_name; }
    std::u16string_view ProgId() const { return m_progId; }

    // A new object of this class in the context (whose class becomes this one); raises
    // E_OUTOFMEMORY when none can be made.
    ComPtr<ICtkObject> CreateObject(CtkContext context, CCtkObjectBase** core) const;

private:
    std::u16string m_name;
    std::u16string m_progId;
    Creator m_create;
    bool m_registered;
};

// The registered class of that configuration class name; null when there is none.
const CCtkClass* FindCtkClass(std::u16string_view name);

// The creator of a class implemented by Impl (a CtkObjectShell).
template <class Impl>
ComPtr<ICtkObject> CreateCtkInstance(CCtkObjectBase** core)
{
    ComPtr<Impl> object = Impl::Make();
    *core = object.Get();
    return ComPtr<ICtkObject>(object->AsCtkObject());
}

} // namespace KELvo
