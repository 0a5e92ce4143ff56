// A settings page class of an algorithm: its identity and texts from the module's string
// table, its default settings text, and the modal dialog that edits a settings text. A page
// lives on the GUI thread (apartment-threaded); its dialog is centred on the screen, since
// the caller's window belongs to another toolkit.
#pragma once
#include "Components/Acd/Algorithms/AcdAlgorithmInfo.h"
#include "Components/Acd/Algorithms/SettingsEdit.h"
#include "Components/Common/Module/ModuleLock.h"
#include "Components/Common/Module/ModuleStrings.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/EventLog/MessageTable.h"

namespace KELvo::Acd {

inline constexpr unsigned kInfoDisplayNameString = 101;
inline constexpr unsigned kInfoDescriptionString = 102;

// Traits: kAlgorithmId, Settings, Read, Write, Dialog (constructed with the record and a LANGID).
template <class Impl, class Traits>
class CAlgorithmInfo
    : public Platform::ComObject<Impl, Platform::DispatchImpl<IACDAlgorithmInfo>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<IACDAlgorithmInfo>>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    static Platform::HRESULT Create(Platform::IUnknown* outer, Platform::REFIID riid, void** ppv)
    {
        if (!ppv) return Platform::E_POINTER;
        *ppv = nullptr;
        if (outer) return Platform::CLASS_E_NOAGGREGATION;
        return Platform::ComBoundary([&] { return Impl::Make()->QueryInterface(riid, ppv); });
    }

    Platform::HRESULT get_AlgorithmID(Platform::Bstr* id) override
    {
        if (!id) return Platform::E_INVALIDARG;
        *id = Platform::Bstr(Traits::kAlgorithmId);
        return Platform::S_OK;
    }
    Platform::HRESULT get_DisplayName(Platform::Bstr* name) override { return String(kInfoDisplayNameString, name); }
    Platform::HRESULT get_Description(Platform::Bstr* text) override { return String(kInfoDescriptionString, text); }
    Platform::HRESULT get_HasSettings(Platform::VARIANT_BOOL* has) override
    {
        if (!has) return Platform::E_INVALIDARG;
        *has = Platform::VARIANT_TRUE;
        return Platform::S_OK;
    }
    Platform::HRESULT get_DefaultSettings(Platform::Bstr* text) override
    {
        if (!text) return Platform::E_INVALIDARG;
        return Platform::ComBoundary([&] {
            *text = Platform::Bstr(Traits::Write(typename Traits::Settings{}));
            return Platform::S_OK;
        });
    }
    Platform::HRESULT EditSettings(std::int32_t, const Platform::Variant&, Platform::Bstr* text,
                                   Platform::VARIANT_BOOL* changed) override
    {
        return EditSettingsText<typename Traits::Settings>(
            text, changed, Traits::Read, Traits::Write, [](typename Traits::Settings& settings) {
                namespace Log = Platform::EventLog;
                typename Traits::Dialog dialog(settings, Log::ModuleLanguage(Log::ThisModule()));
                return dialog.exec() == 1;
            });
    }
    Platform::HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IACDAlgorithmInfo || riid == Platform::IID_IDispatch ? Platform::S_OK : Platform::S_FALSE;
    }

private:
    static Platform::HRESULT String(unsigned id, Platform::Bstr* out)
    {
        if (!out) return Platform::E_INVALIDARG;
        *out = LoadModuleString(id);
        return Platform::S_OK;
    }

    CModuleLock m_moduleLock;
};

} // namespace KELvo::Acd
