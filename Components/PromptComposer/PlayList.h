// The play list the prompt scripts fill: entries in the order of Add, the prompt it is built
// for, and (for a list the assembler made) the assembler that answers CheckPrompt. The
// assembler hands the entries to its caller as an array of variants.
//
// The list takes no lock: during an assembly only the assembler's worker thread uses it.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Components/PromptComposer/KELvoPromptAssembler.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

namespace KELvo::PromptComposer {

using Platform::Bstr;
using Platform::HRESULT;
using Platform::Variant;

class CPlayList final
    : public Platform::ComObject<CPlayList, Platform::DispatchImpl<IPlayList>, IPlayListInternal,
                                 Platform::Via<Platform::IDispatch, IPlayList>, Platform::ISupportErrorInfo> {
public:
    CPlayList();

    // The assembler's set-up: the owner (not counted: the assembler outlives its lists' use)
    // and the first entries. Null, VT_EMPTY and VT_NULL give an empty list; an array of
    // variants is taken over (the variant is left empty); anything else is E_INVALIDARG.
    void SetOwner(IPromptAssemblerInternal* owner) { owner_ = owner; }
    HRESULT InitItems(Variant* from);

    // IPlayList
    HRESULT Add(const Bstr& bstrPlayList) override;
    HRESULT get_Language(std::int32_t* pVal) override;
    HRESULT get_ID(Variant* pVal) override;
    // A list without an owner (made through the class factory) has nobody to ask: E_FAIL.
    HRESULT CheckPrompt(const Bstr& bstrID, std::int32_t lLanguage, Platform::VARIANT_BOOL* pvbResult) override;

    // IPlayListInternal
    HRESULT Clear() override;
    // Moves the entries into an empty variant or into the array a VT_BYREF array variant
    // points to, then clears the list.
    HRESULT GetPlayList(Variant* pvPlayList) override;
    HRESULT SetPromptDefinition(const Bstr& bstrID, std::int32_t lLanguage) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    CModuleLock lock_;
    Variant items_;
    Bstr id_;
    std::int32_t language_ = 0;
    IPromptAssemblerInternal* owner_ = nullptr;
};

} // namespace KELvo::PromptComposer
