#include "Components/Switchboard/Engine/LinesCollection.h"

#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Variant.h"

#include <algorithm>
#include <mutex>

namespace KELvo {

namespace {

using Platform::HRESULT;

class CLinesEnum final : public Platform::ComObject<CLinesEnum, IEnumSwitchboardLine> {
public:
    static constexpr bool aggregatable = false;
    CLinesEnum(LineSnapshot lines, std::size_t pos) : lines_(std::move(lines)), pos_(pos) {}

    HRESULT Next(std::uint32_t cElt, ISwitchboardLine** ppElements, std::uint32_t* pcEltFetched) override
    {
        if (ppElements)
            for (std::uint32_t i = 0; i < cElt; ++i) ppElements[i] = nullptr;
        if (!pcEltFetched || !ppElements) return Platform::E_POINTER;
        std::lock_guard<std::mutex> g(lock_);
        std::uint32_t n = 0;
        for (; n < cElt && pos_ < lines_->size(); ++n, ++pos_) {
            ppElements[n] = (*lines_)[pos_].Get();
            if (ppElements[n]) ppElements[n]->AddRef();
        }
        *pcEltFetched = n;
        return n == cElt ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT Skip(std::uint32_t cElt) override
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::size_t left = lines_->size() - pos_;
        pos_ += std::min<std::size_t>(cElt, left);
        return cElt <= left ? Platform::S_OK : Platform::S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard<std::mutex> g(lock_);
        pos_ = 0;
        return Platform::S_OK;
    }
    HRESULT Clone(IEnumSwitchboardLine** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        std::size_t pos;
        {
            std::lock_guard<std::mutex> g(lock_);
            pos = pos_;
        }
        return Platform::ComBoundary([&] { *ppEnum = MakeLinesEnum(lines_, pos).Detach(); });
    }

private:
    const LineSnapshot lines_;
    std::mutex lock_;
    std::size_t pos_;
};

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
        if (lIndex < 0 || static_cast<std::size_t>(lIndex) >= lines_->size()) return Platform::E_INVALIDARG;
        *pVal = (*lines_)[lIndex].Get();
        if (*pVal) (*pVal)->AddRef();
        return Platform::S_OK;
    }
    HRESULT get__NewEnum(Platform::IUnknown** pVal) override
    {
        if (!pVal) return Platform::E_POINTER;
        *pVal = nullptr;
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
    return Platform::ComPtr<IEnumSwitchboardLine>(CLinesEnum::Make(std::move(lines), position).Get());
}

} // namespace KELvo
