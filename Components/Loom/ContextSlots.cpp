/*
 * Keeps named values in a vector that only grows, with a map from folded name to DISPID beside it.
 * Find is the one method that adds to either; the others turn the DISPID back into a vector index
 * and treat a slot whose live flag is false as absent. Enumeration, text and type description all
 * walk the vector, so they agree on the order of the members.
 */
#include "Components/Loom/ContextSlots.h"

#include <cwctype>

namespace KELvo {

using namespace Platform;

namespace {

// Letters fold the way member names fold elsewhere in the object model; surrogates never do.
char16_t Fold(char16_t c)
{
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
}

} // namespace

// Compares the folded units one by one and puts the shorter name first when it is a prefix of the
// other. "Run" and "RUN" are therefore the same key to the map, while "Run" sorts before "Runs".
bool ContextSlots::NameLess::operator()(const std::u16string& a, const std::u16string& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

HRESULT ContextSlots::Find(std::u16string_view name, bool ensure, DISPID* id)
{
    *id = DISPID_UNKNOWN;
    std::u16string key(name);
    if (auto it = index_.find(key); it != index_.end()) {
        // Undoes the numbering of new members: DISPID 5 is slot 3.
        Slot& slot = slots_[static_cast<std::size_t>(it->second - kFirstDispId)];
        if (!slot.live) {
            if (!ensure) return DISP_E_UNKNOWNNAME;
            slot.live = true;
            slot.value.Clear();
        }
        *id = it->second;
        return S_OK;
    }
    if (!ensure) return DISP_E_UNKNOWNNAME;
    // A DISPID is a 32-bit number: past that the bag is full.
    if (slots_.size() >= static_cast<std::size_t>(INT32_MAX - kFirstDispId)) return E_OUTOFMEMORY;
    const DISPID newId = static_cast<DISPID>(slots_.size()) + kFirstDispId;
    // The key is copied here and moved into the map on the next line, so this order has to stay.
    slots_.push_back(Slot{key, Variant(), true});
    index_.emplace(std::move(key), newId);
    *id = newId;
    return S_OK;
}

const ContextSlots::Slot* ContextSlots::Live(DISPID id) const
{
    // The lower bound is tested first, so the subtraction is never negative when it is cast to an
    // unsigned type. With three slots the ids 2 to 4 pass.
    if (id < kFirstDispId || static_cast<std::size_t>(id - kFirstDispId) >= slots_.size()) return nullptr;
    const Slot& slot = slots_[static_cast<std::size_t>(id - kFirstDispId)];
    return slot.live ? &slot : nullptr;
}

// The pointer leads into the vector, so it holds only until Find appends another slot.
Variant* ContextSlots::Value(DISPID id)
{
    const Slot* slot = Live(id);
    return slot ? const_cast<Variant*>(&slot->value) : nullptr;
}

const std::u16string* ContextSlots::Name(DISPID id) const
{
    const Slot* slot = Live(id);
    return slot ? &slot->name : nullptr;
}

HRESULT ContextSlots::Delete(DISPID id)
{
    if (!Live(id)) return DISP_E_MEMBERNOTFOUND;
    Slot& slot = slots_[static_cast<std::size_t>(id - kFirstDispId)];
    slot.value.Clear();
    slot.live = false;
    return S_OK;
}

// A deleted id still marks a position, so a caller may delete the current member and go on from
// it. With slot 1 deleted out of three, Next(2) starts at index 1, skips it and gives 4.
HRESULT ContextSlots::Next(DISPID id, DISPID* next) const
{
    *next = 0;
    std::size_t start;
    if (id == DISPID_STARTENUM)
        start = 0;
    else if (id < kFirstDispId || static_cast<std::size_t>(id - kFirstDispId) >= slots_.size())
        return S_FALSE;
    else
        start = static_cast<std::size_t>(id - kFirstDispId) + 1;
    for (std::size_t i = start; i < slots_.size(); ++i) {
        if (slots_[i].live) {
            *next = static_cast<DISPID>(i) + kFirstDispId;
            return S_OK;
        }
    }
    return S_FALSE;
}

// Builds the whole text before it assigns, so a failed conversion leaves the caller's string as it
// was. A bag may read {Name='abc', Count=3, Sink=obj}; the VT_BYREF bit is masked off so that a
// reference to a string is quoted like a string.
HRESULT ContextSlots::Text(Bstr* text) const
{
    std::u16string out = u"{";
    bool first = true;
    for (const Slot& slot : slots_) {
        if (!slot.live) continue;
        if (!first) out += u", ";
        first = false;
        out += slot.name;
        switch (slot.value.Type() & ~VT_BYREF) {
        case VT_EMPTY:
            out += u"=empty";
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            out += u"=obj";
            break;
        default: {
            Variant converted;
            if (HRESULT hr = ChangeType(converted, slot.value, VT_BSTR); FAILED(hr)) return hr;
            const bool quoted = (slot.value.Type() & ~VT_BYREF) == VT_BSTR;
            out += quoted ? u"='" : u"=";
            out += converted.Str().View();
            if (quoted) out += u"'";
        }
        }
    }
    out += u"}";
    *text = Bstr(out);
    return S_OK;
}

std::vector<TypeVariable> ContextSlots::Variables() const
{
    std::vector<TypeVariable> vars;
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].live)
            vars.push_back(
                TypeVariable{static_cast<DISPID>(i) + kFirstDispId, slots_[i].name, VT_VARIANT, VAR_DISPATCH});
    return vars;
}

} // namespace KELvo
