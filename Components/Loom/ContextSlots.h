// The members of a context object: one slot per name ever created, in creation order, never
// removed or reordered. A deleted member keeps its slot and name and only loses its value, so
// naming it again revives it with its old DISPID, and a DISPID never comes to mean another
// member. DISPID = slot index + 2: 0 is the text form of the whole bag and 1 is never handed
// out. Names compare without regard to letter case and keep the spelling of their creation.
//
// Not thread-safe: the context object calls it under its own lock.
#pragma once
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/TypeInfo.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace KELvo {

class ContextSlots {
public:
    static constexpr Platform::DISPID kFirstDispId = 2;

    // The DISPID of the name; ensure creates a missing member and revives a deleted one
    // (its value empty). Without ensure a missing or deleted name gives DISP_E_UNKNOWNNAME.
    Platform::HRESULT Find(std::u16string_view name, bool ensure, Platform::DISPID* id);

    // The live member of the id, or null (below 2, past the last slot, deleted).
    Platform::Variant* Value(Platform::DISPID id);
    const std::u16string* Name(Platform::DISPID id) const;
    // Clears the value and marks the slot deleted; DISP_E_MEMBERNOTFOUND unless live.
    Platform::HRESULT Delete(Platform::DISPID id);

    // The next live member after id (DISPID_STARTENUM: from the first); S_FALSE with 0 when
    // there is none or id is out of range.
    Platform::HRESULT Next(Platform::DISPID id, Platform::DISPID* next) const;

    // "{name=value, ...}" over the live members in slot order; fails with the conversion's
    // HRESULT when a value has no text.
    Platform::HRESULT Text(Platform::Bstr* text) const;

    // The live members as the variables of a dispatch description, in slot order.
    std::vector<Platform::TypeVariable> Variables() const;

private:
    struct Slot {
        std::u16string name;
        Platform::Variant value;
        bool live = true;
    };
    struct NameLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    const Slot* Live(Platform::DISPID id) const;

    std::vector<Slot> slots_;
    std::map<std::u16string, Platform::DISPID, NameLess> index_;
};

} // namespace KELvo
