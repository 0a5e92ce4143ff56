// The store's item enumeration taken one item at a time, for the records that read it.
#pragma once
#include "Components/Common/Module/ComErrors.h"
#include "Components/PromptVault/PromptVault.h"

#include <cstdint>
#include <string>

namespace KELvo::PromptVaultConsole {

// Calls visit(item) for every item of the service matching the pattern in every language
// until it answers false; a failing call raises its COM error.
template <class Visit>
void ForEachItem(IMRConnection* connection, const std::string& service, const Platform::Bstr& pattern, Visit visit)
{
    Platform::ComPtr<IEnumMRItem> items;
    CheckComResult(connection->EnumerateItems(Platform::Bstr::FromUtf8(service), pattern, -1, items.Put()));
    for (;;) {
        Platform::ComPtr<IMRItem> item;
        std::uint32_t fetched = 0;
        const Platform::HRESULT hr = items->Next(1, item.Put(), &fetched);
        CheckComResult(hr);
        if (hr != Platform::S_OK || fetched == 0) return;
        if (!visit(item.Get())) return;
    }
}

} // namespace KELvo::PromptVaultConsole
