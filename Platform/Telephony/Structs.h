// The variable-sized records a provider fills for its callers: a fixed part whose first
// three members are the caller's total size, the size the whole answer needs and the
// size used, followed by blocks of data named by (size, offset) pairs. A caller hands a
// buffer of dwTotalSize bytes; what does not fit raises dwNeededSize and is left out.
#pragma once
#include "Platform/Base/Hresult.h"
#include "Platform/Com/Guid.h"
#include "Platform/Telephony/Telephony.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace Platform::Telephony {

struct VarStruct {
    DWORD dwTotalSize;
    DWORD dwNeededSize;
    DWORD dwUsedSize;
};

struct LINEDIALPARAMS {
    DWORD dwDialPause;
    DWORD dwDialSpeed;
    DWORD dwDigitDuration;
    DWORD dwWaitForDialtone;
};

struct LINEDEVCAPS : VarStruct {
    DWORD dwProviderInfoSize, dwProviderInfoOffset;
    DWORD dwSwitchInfoSize, dwSwitchInfoOffset;
    DWORD dwPermanentLineID;
    DWORD dwLineNameSize, dwLineNameOffset;
    DWORD dwStringFormat;
    DWORD dwAddressModes;
    DWORD dwNumAddresses;
    DWORD dwBearerModes;
    DWORD dwMaxRate;
    DWORD dwMediaModes;
    DWORD dwGenerateToneModes;
    DWORD dwGenerateToneMaxNumFreq;
    DWORD dwGenerateDigitModes;
    DWORD dwMonitorToneMaxNumFreq;
    DWORD dwMonitorToneMaxNumEntries;
    DWORD dwMonitorDigitModes;
    DWORD dwGatherMaxTimeout;
    DWORD dwDevCapFlags;
    DWORD dwMaxNumActiveCalls;
    DWORD dwAnswerMode;
    DWORD dwRingModes;
    DWORD dwLineStates;
    DWORD dwUUIAcceptSize, dwUUIAnswerSize, dwUUIMakeCallSize, dwUUIDropSize, dwUUISendUserUserInfoSize, dwUUICallInfoSize;
    LINEDIALPARAMS MinDialParams;
    LINEDIALPARAMS MaxDialParams;
    LINEDIALPARAMS DefaultDialParams;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwLineFeatures;
    DWORD dwSettableDevStatus;
    DWORD dwAvailableTracking;
    GUID PermanentLineGuid;
};

struct LINEADDRESSCAPS : VarStruct {
    DWORD dwLineDeviceID;
    DWORD dwAddressSize, dwAddressOffset;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwAddressSharing;
    DWORD dwAddressStates;
    DWORD dwCallInfoStates;
    DWORD dwCallerIDFlags, dwCalledIDFlags, dwConnectedIDFlags, dwRedirectionIDFlags, dwRedirectingIDFlags;
    DWORD dwCallStates;
    DWORD dwDialToneModes, dwBusyModes, dwSpecialInfo, dwDisconnectModes;
    DWORD dwMaxNumActiveCalls, dwMaxNumOnHoldCalls, dwMaxNumOnHoldPendingCalls, dwMaxNumConference, dwMaxNumTransConf;
    DWORD dwAddrCapFlags;
    DWORD dwCallFeatures;
    DWORD dwRemoveFromConfCaps, dwRemoveFromConfState;
    DWORD dwTransferModes, dwParkModes, dwForwardModes;
    DWORD dwMaxForwardEntries, dwMaxSpecificEntries, dwMinFwdNumRings, dwMaxFwdNumRings;
    DWORD dwMaxCallCompletions, dwCallCompletionConds, dwCallCompletionModes;
    DWORD dwAddressFeatures;
    DWORD dwPredictiveAutoTransferStates;
    DWORD dwNumCallTreatments, dwCallTreatmentListSize, dwCallTreatmentListOffset;
    DWORD dwMaxCallDataSize;
    DWORD dwCallFeatures2;
    DWORD dwMaxNoAnswerTimeout;
    DWORD dwConnectedModes, dwOfferingModes;
    DWORD dwAvailableMediaModes;
};

struct LINECALLINFO : VarStruct {
    DWORD hLine;
    DWORD dwLineDeviceID;
    DWORD dwAddressID;
    DWORD dwBearerMode;
    DWORD dwRate;
    DWORD dwMediaMode;
    DWORD dwAppSpecific;
    DWORD dwCallID;
    DWORD dwRelatedCallID;
    DWORD dwCallParamFlags;
    DWORD dwCallStates;
    DWORD dwMonitorDigitModes;
    DWORD dwMonitorMediaModes;
    DWORD dwOrigin;
    DWORD dwReason;
    DWORD dwCompletionID;
    DWORD dwNumOwners;
    DWORD dwNumMonitors;
    DWORD dwCountryCode;
    DWORD dwTrunk;
    DWORD dwCallerIDFlags, dwCallerIDSize, dwCallerIDOffset, dwCallerIDNameSize, dwCallerIDNameOffset;
    DWORD dwCalledIDFlags, dwCalledIDSize, dwCalledIDOffset, dwCalledIDNameSize, dwCalledIDNameOffset;
    DWORD dwConnectedIDFlags, dwConnectedIDSize, dwConnectedIDOffset, dwConnectedIDNameSize, dwConnectedIDNameOffset;
    DWORD dwRedirectionIDFlags, dwRedirectionIDSize, dwRedirectionIDOffset, dwRedirectionIDNameSize, dwRedirectionIDNameOffset;
    DWORD dwRedirectingIDFlags, dwRedirectingIDSize, dwRedirectingIDOffset, dwRedirectingIDNameSize, dwRedirectingIDNameOffset;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwCallTreatment;
    DWORD dwCallDataSize, dwCallDataOffset;
    // What kind of address each party's number is (LINEADDRESSTYPE_*; 0 when the provider
    // does not say), in the order of the parties above.
    DWORD dwCallerIDAddressType, dwCalledIDAddressType, dwConnectedIDAddressType, dwRedirectionIDAddressType,
        dwRedirectingIDAddressType;
};

// What a client asks of a call it places; texts are UTF-16 blocks.
struct LINECALLPARAMS {
    DWORD dwTotalSize;
    DWORD dwBearerMode;
    DWORD dwMinRate, dwMaxRate;
    DWORD dwMediaMode;
    DWORD dwCallParamFlags;
    DWORD dwAddressMode;
    DWORD dwAddressID;
    LINEDIALPARAMS DialParams;
    DWORD dwOrigAddressSize, dwOrigAddressOffset;
    DWORD dwDisplayableAddressSize, dwDisplayableAddressOffset;
    DWORD dwCalledPartySize, dwCalledPartyOffset;
    DWORD dwCommentSize, dwCommentOffset;
    DWORD dwUserUserInfoSize, dwUserUserInfoOffset;
    DWORD dwHighLevelCompSize, dwHighLevelCompOffset;
    DWORD dwLowLevelCompSize, dwLowLevelCompOffset;
    DWORD dwDevSpecificSize, dwDevSpecificOffset;
    DWORD dwPredictiveAutoTransferStates;
    DWORD dwTargetAddressSize, dwTargetAddressOffset;
    DWORD dwSendingFlowspecSize, dwSendingFlowspecOffset;
    DWORD dwReceivingFlowspecSize, dwReceivingFlowspecOffset;
    DWORD dwDeviceClassSize, dwDeviceClassOffset;
    DWORD dwDeviceConfigSize, dwDeviceConfigOffset;
    DWORD dwCallDataSize, dwCallDataOffset;
    DWORD dwNoAnswerTimeout;
    DWORD dwCallingPartyIDSize, dwCallingPartyIDOffset;
};

// A text a provider hands back in a caller's buffer (a park address); UTF-16 with its
// terminator.
struct VARSTRING : VarStruct {
    DWORD dwStringFormat;
    DWORD dwStringSize, dwStringOffset;
};

// Appends a block after what a record already uses. When it fits, the (size, offset)
// pair names it and dwUsedSize grows; otherwise only dwNeededSize grows. Returns whether
// it was written.
inline bool AppendVarData(VarStruct* s, DWORD& sizeField, DWORD& offsetField, const void* data, DWORD size)
{
    if (size == 0)
        return true;
    s->dwNeededSize += size;
    if (s->dwUsedSize + size > s->dwTotalSize)
        return false;
    std::memcpy(reinterpret_cast<std::uint8_t*>(s) + s->dwUsedSize, data, size);
    offsetField = s->dwUsedSize;
    sizeField = size;
    s->dwUsedSize += size;
    return true;
}

// Starts a record in a caller's buffer: clears the fixed part and sets the sizes.
// LINEERR_STRUCTURETOOSMALL when the buffer cannot hold the fixed part.
template <class T>
DWORD BeginVarStruct(T* s)
{
    if (!s)
        return LINEERR_INVALPOINTER;
    DWORD total = s->dwTotalSize;
    if (total < sizeof(T))
        return LINEERR_STRUCTURETOOSMALL;
    std::memset(s, 0, sizeof(T));
    s->dwTotalSize = total;
    s->dwNeededSize = sizeof(T);
    s->dwUsedSize = sizeof(T);
    return 0;
}

// A block's bytes read back (empty when absent).
inline std::string_view VarData(const VarStruct* s, DWORD size, DWORD offset)
{
    if (size == 0)
        return {};
    return {reinterpret_cast<const char*>(s) + offset, size};
}

} // namespace Platform::Telephony
