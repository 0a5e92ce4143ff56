// The body of the engine's typed enumerators (lines, calls): an enumerator over a snapshot
// of interface pointers that it keeps alive, shared with its clones. Unlike the platform's
// snapshot enumerator, Next always wants the count it reports.
#pragma once
#include "Platform/Com/Object.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace KELvo {

// Walks a fixed list of interface pointers, handing out a counted reference for each non-null
// entry. The list is const and shared, so lock_ guards only the position, which never passes the
// end of the list. Clone reads the position under the lock and builds the new enumerator after
// leaving it; from then on the two move independently.
template <class IEnum, class I>
class CInterfaceSnapshotEnum final : public Platform::ComObject<CInterfaceSnapshotEnum<IEnum, I>, IEnum> {
public:
    static constexpr bool aggregatable = false;
    using Snapshot = std::shared_ptr<const std::vector<Platform::ComPtr<I>>>;

    CInterfaceSnapshotEnum(Snapshot items, std::size_t pos) : items_(std::move(items)), pos_(pos) {}

    Platform::HRESULT Next(std::uint32_t cElt, I** ppElements, std::uint32_t* pcEltFetched) override
    {
        // The slots are cleared before the arguments are checked, so a call refused for its
        // missing count pointer still leaves no stray pointers behind.
        if (ppElements)
            for (std::uint32_t i = 0; i < cElt; ++i) ppElements[i] = nullptr;
        if (!pcEltFetched || !ppElements) return Platform::E_POINTER;
        std::lock_guard<std::mutex> g(lock_);
        std::uint32_t n = 0;
        for (; n < cElt && pos_ < items_->size(); ++n, ++pos_) {
            ppElements[n] = (*items_)[pos_].Get();
            // A null entry is passed on as null and still counts as fetched.
            if (ppElements[n]) ppElements[n]->AddRef();
        }
        *pcEltFetched = n;
        // With 5 items and the position at 3, a request for 4 fetches 2, leaves the last two slots
        // null and returns S_FALSE. A request for 0 returns S_OK.
        return n == cElt ? Platform::S_OK : Platform::S_FALSE;
    }
    Platform::HRESULT Skip(std::uint32_t cElt) override
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::size_t left = items_->size() - pos_;
        // Limiting the step to what is left keeps the subtraction above from wrapping on the next
        // call.
        pos_ += std::min<std::size_t>(cElt, left);
        return cElt <= left ? Platform::S_OK : Platform::S_FALSE;
    }
    Platform::HRESULT Reset() override
    {
        std::lock_guard<std::mutex> g(lock_);
        pos_ = 0;
        return Platform::S_OK;
    }
    Platform::HRESULT Clone(IEnum** ppEnum) override
    {
        if (!ppEnum) return Platform::E_POINTER;
        std::size_t pos;
        {
            std::lock_guard<std::mutex> g(lock_);
            pos = pos_;
        }
        return Platform::ComBoundary([&] { *ppEnum = MakeAt(items_, pos).Detach(); });
    }

    static Platform::ComPtr<IEnum> MakeAt(Snapshot items, std::size_t pos)
    {
        return Platform::ComPtr<IEnum>(CInterfaceSnapshotEnum::Make(std::move(items), pos).Get());
    }

private:
    const Snapshot items_;
    std::mutex lock_;
    std::size_t pos_;
};

} // namespace KELvo
