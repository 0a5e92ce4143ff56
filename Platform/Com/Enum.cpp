#include "Platform/Com/Enum.h"

#include "Platform/Com/Object.h"

#include <algorithm>
#include <mutex>

namespace Platform {

namespace {

class CEnumVariant final : public ComObject<CEnumVariant, IEnumVARIANT> {
public:
    static constexpr bool aggregatable = false;
    CEnumVariant(std::shared_ptr<const std::vector<Variant>> items, std::size_t pos)
        : items_(std::move(items)), pos_(pos)
    {
    }

    HRESULT Next(ULONG celt, Variant* rgVar, ULONG* pCeltFetched) override
    {
        if (pCeltFetched) *pCeltFetched = 0;
        if (!rgVar || (!pCeltFetched && celt != 1)) return E_POINTER;
        return ComBoundary([&] {
            std::lock_guard lock(mutex_);
            ULONG n = 0;
            for (; n < celt && pos_ < items_->size(); ++n, ++pos_)
                rgVar[n] = (*items_)[pos_];
            if (pCeltFetched) *pCeltFetched = n;
            return n == celt ? S_OK : S_FALSE;
        });
    }
    HRESULT Skip(ULONG celt) override
    {
        std::lock_guard lock(mutex_);
        std::size_t left = items_->size() - pos_;
        pos_ += std::min<std::size_t>(celt, left);
        return celt <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard lock(mutex_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumVARIANT** ppEnum) override
    {
        if (!ppEnum) return E_POINTER;
        std::lock_guard lock(mutex_);
        return CreateInstance(nullptr, IEnumVARIANT::iid, reinterpret_cast<void**>(ppEnum), items_, pos_);
    }

private:
    std::mutex mutex_;
    const std::shared_ptr<const std::vector<Variant>> items_;
    std::size_t pos_;
};

} // namespace

ComPtr<IEnumVARIANT> MakeEnumVariant(std::shared_ptr<const std::vector<Variant>> items)
{
    if (!items) items = std::make_shared<const std::vector<Variant>>();
    return CEnumVariant::Make(std::move(items), 0);
}

ComPtr<IEnumVARIANT> MakeEnumVariant(std::vector<Variant> items)
{
    return MakeEnumVariant(std::make_shared<const std::vector<Variant>>(std::move(items)));
}

} // namespace Platform
