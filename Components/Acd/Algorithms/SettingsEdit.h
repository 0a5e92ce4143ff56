// How a settings page edits an algorithm's settings text: read it (a text the reader rejects
// fails before any dialog), let the dialog edit the record, and on OK replace the text with
// the record written in full; otherwise the caller's text stays as it came.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"

#include <functional>

namespace KELvo::Acd {

template <class Settings, class Read, class Write>
Platform::HRESULT EditSettingsText(Platform::Bstr* text, Platform::VARIANT_BOOL* changed, Read read, Write write,
                                   const std::function<bool(Settings&)>& runDialog)
{
    if (!text || !changed) return Platform::E_INVALIDARG;
    return Platform::ComBoundary([&] {
        Settings settings = read(text->View());
        if (runDialog(settings)) {
            *text = Platform::Bstr(write(settings));
            *changed = Platform::VARIANT_TRUE;
        } else {
            *changed = Platform::VARIANT_FALSE;
        }
        return Platform::S_OK;
    });
}

} // namespace KELvo::Acd
