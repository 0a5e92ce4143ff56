// The small collections and enumerators the MSP address and call hand out: a call's
// streams (items counted from 0, as the call's clients index them) and the terminal
// classes of an address (the usual collection over strings, counted from 1). Each is
// filled before it is handed out and never changes afterwards.
#pragma once
#include "Components/Common/Module/ModuleLock.h"
#include "Platform/Com/Collection.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/SnapshotEnum.h"
#include "Platform/Telephony/Telephony.h"

#include <vector>

namespace KELvo::Msp {

using Platform::HRESULT;
using Platform::Telephony::ITCollection;
using Platform::Telephony::ITStream;

// The streams of a call, in the order given (capture first, render second).
class CTStreamCollection final
    : public Platform::ComObject<CTStreamCollection, Platform::DispatchImpl<ITCollection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ITCollection>>,
                                 Platform::ISupportErrorInfo> {
public:
    explicit CTStreamCollection(const std::vector<ITStream*>& streams);
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get_Item(std::int32_t index, Platform::Variant* item) override;
    HRESULT get__NewEnum(Platform::IUnknown** items) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    Platform::VariantCollection items_;
};

// The strings of the terminal classes.
class CTerminalClassesCollection final
    : public Platform::ComObject<CTerminalClassesCollection, Platform::DispatchImpl<ITCollection>,
                                 Platform::Via<Platform::IDispatch, Platform::DispatchImpl<ITCollection>>,
                                 Platform::ISupportErrorInfo> {
public:
    explicit CTerminalClassesCollection(const std::vector<Platform::Bstr>& classes);
    HRESULT get_Count(std::int32_t* count) override;
    HRESULT get_Item(std::int32_t index, Platform::Variant* item) override;
    HRESULT get__NewEnum(Platform::IUnknown** items) override;
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // First, so that it goes last: the module stays loaded while any of the object runs.
    CModuleLock moduleLock_;
    Platform::VariantCollection items_;
};

// A new enumerator over the streams (each handed out counted) at its first element.
Platform::ComPtr<Platform::Telephony::IEnumStream> MakeStreamEnum(const std::vector<ITStream*>& streams);
// A new enumerator over the class identifiers at its first element.
Platform::ComPtr<Platform::Telephony::IEnumTerminalClass> MakeTerminalClassEnum(std::vector<Platform::GUID> classes);

} // namespace KELvo::Msp
