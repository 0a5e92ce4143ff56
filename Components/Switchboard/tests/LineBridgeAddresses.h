// The addresses a telephony client's object lists, each with its name, for the LineBridge
// cases that look at them from the client's side.
#pragma once
#include "Platform/Telephony/Client.h"

#include <string>
#include <vector>

namespace Testing::LineBridge {

struct NamedAddress {
    std::u16string name;
    Platform::ComPtr<Platform::Telephony::ITAddress> address;
};

// The object's addresses in the order it enumerates them; the enumeration's failure as is.
inline Platform::HRESULT ListAddresses(Platform::Telephony::ITTAPI* tapi, std::vector<NamedAddress>& out)
{
    namespace T = Platform::Telephony;
    T::IEnumAddress* e = nullptr;
    if (Platform::HRESULT hr = tapi->EnumerateAddresses(&e); Platform::FAILED(hr))
        return hr;
    for (;;) {
        T::ITAddress* item = nullptr;
        std::uint32_t fetched = 0;
        if (e->Next(1, &item, &fetched) != Platform::S_OK || fetched == 0)
            break;
        auto address = Platform::ComPtr<T::ITAddress>::Attach(item);
        Platform::Bstr text;
        address->get_AddressName(&text);
        out.push_back({std::u16string(text.View()), address});
    }
    e->Release();
    return Platform::S_OK;
}

} // namespace Testing::LineBridge
