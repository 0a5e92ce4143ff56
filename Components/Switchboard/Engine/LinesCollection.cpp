/*
 * Gives COM clients a fixed view of the line registry. A collection or enumerator shares ownership
 * of one constant vector of line pointers, so it needs no lock and an index keeps its meaning
 * between calls. The lines themselves stay live objects: a name is asked from the line at the time
 * of the call.
 */
#include "Components/Switchboard/Engine/LinesCollection.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SnapshotEnum.h"
#include "Platform/Com/Variant.h"

#include <algorithm>
#include <mutex>

namespace KELvo {

namespace {

using Platform::HRESULT;

using CLinesEnum = Platform::InterfaceSnapshotEnum<IEnumSwitchboardLine, ISwitchboardLine>;

class CLinesCollection final
    : public Platform::ComObject<CLinesCollection, Platform::DispatchImpl<ISwitchboardLines>,
                                 Platform::Via<Platform::IDispatch, ISwitchboardLines>> {
public:
    static constexpr bool aggregatable = false;
    explicit CLinesCollection(LineSnapshot lines) : lines_(std::move(lines)) {}

    HRESULT get_Item(std::int32_t lIndex, ISwitchboardLine** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        // Indexes start at zero: with three lines, 0 to 2 are valid, and 3 or -1 gives
        // E_INVALIDARG.
        if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= lines_->size()) return Platform::E_INVALIDARG;
        *pVal = (*lines_)[lIndex].Get();
        // The caller gets a reference of its own and must release it.
        if (*pVal) (*pVal)->AddRef();
        return Platform::S_OK;
    }
    HRESULT get__NewEnum(Platform::IUnknown** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
        // Building the variants can throw, so it runs inside ComBoundary; the output stays null
        // unless the enumerator was made.
        return Platform::ComBoundary([&] {
            std::vector<Platform::Variant> items;
            items.reserve(lines_->size());
            for (const auto& line : *lines_) items.push_back(Platform::Variant(static_cast<Platform::IDispatch*>(line.Get())));
            *pVal = Platform::MakeEnumVariant(std::move(items)).Detach();
        });
    }
    HRESULT get_Count(std::int32_t* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = static_cast<std::int32_t>(lines_->size());
        return Platform::S_OK;
    }
    HRESULT Exists(const Platform::Bstr& strName, Platform::VARIANT_BOOL* pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = Platform::VARIANT_FALSE;
        for (const auto& line : *lines_) {
            Platform::Bstr name;
            // The first line that cannot give its name ends the search with that error, with the
            // answer still false.
            if (HRESULT hr = line->get_Name(&name); Platform::FAILED(hr)) return hr;
            if (name.View() == strName.View()) {
                *pVal = Platform::VARIANT_TRUE;
                break;
            }
        }
        return Platform::S_OK;
    }

private:
    const LineSnapshot lines_;
};

} // namespace

Platform::ComPtr<ISwitchboardLines> MakeLinesCollection(LineSnapshot lines)
{
    return Platform::ComPtr<ISwitchboardLines>(CLinesCollection::Make(std::move(lines)).Get());
}

Platform::ComPtr<IEnumSwitchboardLine> MakeLinesEnum(LineSnapshot lines, std::size_t position)
{
    return CLinesEnum::MakeAt(std::move(lines), position);
}

} // namespace KELvo
