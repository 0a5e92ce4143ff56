/*
 * Hands a configuration object's properties to COM clients in three shapes: single properties, a
 * collection read by position and an enumerator with a cursor. Properties and collections never
 * change after construction and so take no lock, while the enumerator guards its cursor with a
 * mutex. Clones of an enumerator share one property list and differ only in their cursor.
 */
#include "Components/Configuration/SettingsStore/ConfigProperties.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Configuration/SettingsStore/SettingsStoreModule.h"
#include "Platform/Com/Enum.h"

#include <algorithm>

namespace KELvo::SettingsStore {

namespace {

// Each item is kept as its IDispatch, the form a VT_DISPATCH variant carries, so get_Item has to
// query it for IConfigProperty again.
std::vector<Platform::Variant> AsItems(const PropertyList& properties)
{
    std::vector<Platform::Variant> items;
    items.reserve(properties.size());
    for (const auto& p : properties)
        items.emplace_back(static_cast<Platform::IDispatch*>(p.Get()));
    return items;
}

} // namespace

CConfigProperty::CConfigProperty(Platform::Bstr name, Platform::Variant value)
    : serverLock_(Module()), name_(std::move(name)), value_(std::move(value))
{
}

HRESULT CConfigProperty::get_Name(Platform::Bstr* name)
{
    if (!name) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *name = name_;
    return Platform::S_OK;
}

HRESULT CConfigProperty::get_Value(Platform::Variant* value)
{
    if (!value) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *value = value_;
    return Platform::S_OK;
}

HRESULT CConfigProperty::get_Type(std::int32_t* type)
{
    if (!type) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *type = value_.Type();
    return Platform::S_OK;
}

CConfigProperties::CConfigProperties(const PropertyList& properties)
    : serverLock_(Module()), items_(AsItems(properties))
{
}

HRESULT CConfigProperties::get_Count(std::int32_t* count)
{
    if (!count) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    *count = static_cast<std::int32_t>(items_.size());
    return Platform::S_OK;
}

// Positions count from zero: with three items 0 to 2 are valid, and 3 or -1 gives E_INVALIDARG.
// The index is dereferenced but not converted, so another integer type, such as VT_I2, is
// E_NOTIMPL too.
HRESULT CConfigProperties::get_Item(const Platform::Variant& index, IConfigProperty** property)
{
    return Platform::ComBoundary([&] {
        if (!property) ThrowComError(Platform::E_INVALIDARG);
        *property = nullptr;
        Platform::Variant value;
        if (Platform::FAILED(index.Dereference(&value)) || value.Type() != Platform::VT_I4)
            ThrowComError(Platform::E_NOTIMPL);
        const std::int32_t i = value.I4();
        if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) ThrowComError(Platform::E_INVALIDARG);
        HRESULT hr = items_[static_cast<std::size_t>(i)].Dispatch()->QueryInterface(
            IID_IConfigProperty, reinterpret_cast<void**>(property));
        if (Platform::FAILED(hr)) ThrowComError(hr);
    });
}

HRESULT CConfigProperties::get__NewEnum(Platform::IUnknown** items)
{
    return Platform::ComBoundary([&] {
        if (!items) ThrowComError(Platform::E_INVALIDARG);
        *items = Platform::ComPtr<Platform::IUnknown>(Platform::MakeEnumVariant(items_)).Detach();
    });
}

CEnumConfigProperty::CEnumConfigProperty(std::shared_ptr<const PropertyList> properties, std::size_t position)
    : serverLock_(Module()), properties_(std::move(properties)), position_(position)
{
}

// S_FALSE means fewer than count were handed out: with five properties and the cursor at 3, a call
// for 4 fills items[0] and items[1], reports 2 and leaves the cursor at 5. Slots behind those are
// not written, except that items[0] is null when nothing is left.
HRESULT CEnumConfigProperty::Next(std::uint32_t count, IConfigProperty** items, std::uint32_t* fetched)
{
    if (count == 0 || !items) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    items[0] = nullptr;
    std::lock_guard lock(mutex_);
    std::uint32_t n = 0;
    for (; n < count && position_ < properties_->size(); ++n, ++position_)
        items[n] = Platform::ComPtr<IConfigProperty>((*properties_)[position_]).Detach();
    if (fetched) *fetched = n;
    return n == count ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CEnumConfigProperty::Skip(std::uint32_t count)
{
    std::lock_guard lock(mutex_);
    // A cursor that starts within the list stays there, as Next and Skip stop at its size, so this
    // difference does not wrap. With 2 left, a count of 5 moves by 2 and gives S_FALSE.
    const std::size_t left = properties_->size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CEnumConfigProperty::Reset()
{
    std::lock_guard lock(mutex_);
    position_ = 0;
    return Platform::S_OK;
}

HRESULT CEnumConfigProperty::Clone(IEnumConfigProperty** clone)
{
    if (!clone) return SetErrorInfoMessage(Platform::E_INVALIDARG);
    std::size_t position;
    {
        // The lock covers only the copy of the cursor; the clone has a mutex of its own and moves
        // independently from then on.
        std::lock_guard lock(mutex_);
        position = position_;
    }
    return Platform::ComBoundary([&] { *clone = CEnumConfigProperty::Make(properties_, position).Detach(); });
}

} // namespace KELvo::SettingsStore
