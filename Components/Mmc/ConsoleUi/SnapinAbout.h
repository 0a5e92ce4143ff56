// The about object of a snap-in: its description, provider and version are texts of the
// snap-in's string table, handed out as task-memory copies (E_FAIL for a text that cannot be
// loaded); it shows no images of its own. The concrete class names the three text ids and
// how a text is loaded:
//
//     class CMyAbout final : public KELvo::CSnapinAbout<CMyAbout> {
//     public:
//         static constexpr unsigned kDescription = IDS_DESCRIPTION, kProvider = ..., kVersion = ...;
//         static std::u16string Text(unsigned id);
//     };
#pragma once
#include "Platform/Com/Object.h"
#include "Platform/Ui/Console/ConsoleInterfaces.h"
#include "Platform/Ui/Console/DataObject.h"

#include <string>

namespace KELvo {

template <class T>
class CSnapinAbout : public Platform::ComObject<T, Platform::Ui::ISnapinAbout> {
public:
    static constexpr bool aggregatable = false;

    Platform::HRESULT GetSnapinDescription(Platform::Ui::LPOLESTR* text) override { return Give(T::kDescription, text); }
    Platform::HRESULT GetProvider(Platform::Ui::LPOLESTR* text) override { return Give(T::kProvider, text); }
    Platform::HRESULT GetSnapinVersion(Platform::Ui::LPOLESTR* text) override { return Give(T::kVersion, text); }
    Platform::HRESULT GetSnapinImage(Platform::Ui::HICON* icon) override
    {
        if (!icon) return Platform::E_POINTER;
        *icon = 0;
        return Platform::S_OK;
    }
    Platform::HRESULT GetStaticFolderImage(Platform::Ui::HBITMAP* small, Platform::Ui::HBITMAP* smallOpen,
                                           Platform::Ui::HBITMAP* large, Platform::Ui::COLORREF* mask) override
    {
        if (!small || !smallOpen || !large || !mask) return Platform::E_POINTER;
        *small = *smallOpen = *large = 0;
        *mask = 0x00FF00;
        return Platform::S_OK;
    }

private:
    static Platform::HRESULT Give(unsigned id, Platform::Ui::LPOLESTR* out)
    {
        if (!out) return Platform::E_POINTER;
        *out = nullptr;
        const std::u16string text = T::Text(id);
        if (text.empty()) return Platform::E_FAIL;
        *out = Platform::Ui::CoTaskMemText(text);
        return *out ? Platform::S_OK : Platform::E_OUTOFMEMORY;
    }
};

} // namespace KELvo
