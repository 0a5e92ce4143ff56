#include "Components/Switchboard/LineBridge/MappingHelpers.h"
#include "Platform/Com/Bstr.h"

#include <array>
#include <cstring>

namespace KELvo {

namespace T = Platform::Telephony;

TapiCallState MapCallState(CCR_STATE state)
{
    switch (static_cast<std::int32_t>(state)) {
    case CCR_STATE_UNKNOWN: return {T::LINECALLSTATE_UNKNOWN, 0};
    case CCR_STATE_DIALTONE: return {T::LINECALLSTATE_DIALTONE, 0};
    case CCR_STATE_DIALING: return {T::LINECALLSTATE_DIALING, 0};
    case CCR_STATE_PROCEEDING: return {T::LINECALLSTATE_PROCEEDING, 0};
    case CCR_STATE_RINGBACK: return {T::LINECALLSTATE_RINGBACK, 0};
    case CCR_STATE_OFFERED: return {T::LINECALLSTATE_OFFERING, T::LINEOFFERINGMODE_ACTIVE};
    case CCR_STATE_ACCEPTED: return {T::LINECALLSTATE_ACCEPTED, 0};
    case CCR_STATE_CONNECTED: return {T::LINECALLSTATE_CONNECTED, T::LINECONNECTEDMODE_ACTIVE};
    case CCR_STATE_CONNECTED_HELD: return {T::LINECALLSTATE_CONNECTED, T::LINECONNECTEDMODE_ACTIVEHELD};
    case CCR_STATE_ONHOLD: return {T::LINECALLSTATE_ONHOLD, 0};
    case CCR_STATE_ONHOLD_PENDING_TRANSFER: return {T::LINECALLSTATE_ONHOLDPENDTRANSFER, 0};
    case CCR_STATE_ONHOLD_PENDING_CONFERENCE: return {T::LINECALLSTATE_ONHOLDPENDCONF, 0};
    case CCR_STATE_DISCONNECTED_NORMAL: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_NORMAL};
    case CCR_STATE_DISCONNECTED_BUSY: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_BUSY};
    case CCR_STATE_DISCONNECTED_BADADDRESS: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_BADADDRESS};
    case CCR_STATE_DISCONNECTED_NOANSWER: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_NOANSWER};
    case CCR_STATE_DISCONNECTED_CANCELLED: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_CANCELLED};
    case CCR_STATE_DISCONNECTED_REJECTED: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_REJECT};
    case CCR_STATE_DISCONNECTED_FAILED: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_TEMPFAILURE};
    case CCR_STATE_DISCONNECTED_CONGESTION: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_CONGESTION};
    case CCR_STATE_DISCONNECTED_DONOTDISTURB: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_DONOTDISTURB};
    case CCR_STATE_DISCONNECTED_FORWARDED: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_FORWARDED};
    case CCR_STATE_DISCONNECTED_NODIALTONE: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_NODIALTONE};
    case CCR_STATE_DISCONNECTED_PICKUP: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_PICKUP};
    case CCR_STATE_DISCONNECTED_UNKNOWN: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_UNKNOWN};
    case CCR_STATE_IDLE:
    case CCR_STATE_IDLE_TRANSFER: return {T::LINECALLSTATE_IDLE, 0};
    }
    switch (static_cast<std::int32_t>(state) & CCR_STATE_STATE_GROUP_MASK) {
    case 0x10: return {T::LINECALLSTATE_PROCEEDING, 0};
    case 0x20: return {T::LINECALLSTATE_OFFERING, T::LINEOFFERINGMODE_ACTIVE};
    case 0x40:
    case 0x80: return {T::LINECALLSTATE_ONHOLD, 0};
    case 0x100: return {T::LINECALLSTATE_DISCONNECTED, T::LINEDISCONNECTMODE_UNKNOWN};
    case 0x200: return {T::LINECALLSTATE_IDLE, 0};
    default: return {T::LINECALLSTATE_UNKNOWN, 0};
    }
}

DWORD MapSwitchboardError(HRESULT hr)
{
    switch (static_cast<std::int32_t>(hr)) {
    case SWITCHBOARD_E_INVALID_ADDRESS: return T::LINEERR_INVALADDRESS;
    case SWITCHBOARD_E_NO_FREE_LINES: return T::LINEERR_RESOURCEUNAVAIL;
    case SWITCHBOARD_E_INVALID_CALL_STATE: return T::LINEERR_INVALCALLSTATE;
    case SWITCHBOARD_E_INVALID_CONSULT_CALL: return T::LINEERR_INVALCONSULTCALLHANDLE;
    case SWITCHBOARD_E_INVALID_LINE_STATE: return T::LINEERR_INVALLINESTATE;
    case SWITCHBOARD_E_CONFERENCE_FULL: return T::LINEERR_CONFERENCEFULL;
    case SWITCHBOARD_E_OPERATION_UNAVAILABLE: return T::LINEERR_OPERATIONUNAVAIL;
    case SWITCHBOARD_E_INVALID_PARK_ADDRESS: return T::LINEERR_INVALPARKID;
    case SWITCHBOARD_E_INVALID_GROUPID: return T::LINEERR_INVALGROUPID;
    case SWITCHBOARD_E_DIAL_WAIT_DIALTONE: return T::LINEERR_DIALDIALTONE;
    case SWITCHBOARD_E_DIAL_WAIT_BILLING: return T::LINEERR_DIALBILLING;
    case SWITCHBOARD_E_DIAL_WAIT_QUIET: return T::LINEERR_DIALQUIET;
    case SWITCHBOARD_E_ADDRESS_BLOCKED: return T::LINEERR_ADDRESSBLOCKED;
    default: return T::LINEERR_OPERATIONFAILED;
    }
}

SwitchboardPhoneHookSwitch MapHookSwitchDevice(DWORD device)
{
    switch (device) {
    case T::PHONEHOOKSWITCHDEV_SPEAKER: return SwitchboardPhoneHookSwitch_Speaker;
    case T::PHONEHOOKSWITCHDEV_HEADSET: return SwitchboardPhoneHookSwitch_Headset;
    default: return SwitchboardPhoneHookSwitch_Handset;
    }
}

DWORD MapHookSwitchDevices(std::int32_t hookSwitches)
{
    DWORD devices = 0;
    if (hookSwitches & SwitchboardPhoneHookSwitch_Handset)
        devices |= T::PHONEHOOKSWITCHDEV_HANDSET;
    if (hookSwitches & SwitchboardPhoneHookSwitch_Headset)
        devices |= T::PHONEHOOKSWITCHDEV_HEADSET;
    if (hookSwitches & SwitchboardPhoneHookSwitch_Speaker)
        devices |= T::PHONEHOOKSWITCHDEV_SPEAKER;
    return devices;
}

SwitchboardPhoneHookSwitchState MapHookSwitchMode(DWORD mode)
{
    switch (mode) {
    case T::PHONEHOOKSWITCHMODE_ONHOOK: return SwitchboardPhoneHookSwitchState_OnHook;
    case T::PHONEHOOKSWITCHMODE_MIC: return SwitchboardPhoneHookSwitchState_Mic;
    case T::PHONEHOOKSWITCHMODE_SPEAKER: return SwitchboardPhoneHookSwitchState_Speaker;
    case T::PHONEHOOKSWITCHMODE_MICSPEAKER: return SwitchboardPhoneHookSwitchState_MicSpeaker;
    default: return SwitchboardPhoneHookSwitchState_OffHook;
    }
}

namespace {

struct LampPair {
    DWORD tapi;
    SwitchboardPhoneLampState engine;
};
constexpr LampPair kLamps[] = {
    {T::PHONELAMPMODE_OFF, SwitchboardPhoneLampState_Off},
    {T::PHONELAMPMODE_STEADY, SwitchboardPhoneLampState_Steady},
    {T::PHONELAMPMODE_WINK, SwitchboardPhoneLampState_Wink},
    {T::PHONELAMPMODE_FLASH, SwitchboardPhoneLampState_Flash},
    {T::PHONELAMPMODE_FLUTTER, SwitchboardPhoneLampState_Flutter},
    {T::PHONELAMPMODE_BROKENFLUTTER, SwitchboardPhoneLampState_BrokenFlutter},
};

} // namespace

SwitchboardPhoneLampState MapLampMode(DWORD mode)
{
    for (const auto& pair : kLamps)
        if (pair.tapi == mode)
            return pair.engine;
    return SwitchboardPhoneLampState_Dummy;
}

DWORD MapLampModes(std::int32_t states)
{
    DWORD modes = 0;
    for (const auto& pair : kLamps)
        if (states & pair.engine)
            modes |= pair.tapi;
    return modes;
}

DWORD MapButtonFunction(std::int32_t function)
{
    switch (function) {
    case SwitchboardPhoneButtonFunction_CallApperance: return T::PHONEBUTTONFUNCTION_CALLAPP;
    case SwitchboardPhoneButtonFunction_DisplayCallerID: return T::PHONEBUTTONFUNCTION_CALLID;
    case SwitchboardPhoneButtonFunction_DisplayDateTime: return T::PHONEBUTTONFUNCTION_DATETIME;
    case SwitchboardPhoneButtonFunction_DisplayDirectory: return T::PHONEBUTTONFUNCTION_DIRECTORY;
    case SwitchboardPhoneButtonFunction_Flash: return T::PHONEBUTTONFUNCTION_FLASH;
    case SwitchboardPhoneButtonFunction_Mute: return T::PHONEBUTTONFUNCTION_MUTE;
    case SwitchboardPhoneButtonFunction_DoNotDisturb: return T::PHONEBUTTONFUNCTION_DONOTDISTURB;
    case SwitchboardPhoneButtonFunction_Forward: return T::PHONEBUTTONFUNCTION_FORWARD;
    case SwitchboardPhoneButtonFunction_MessageWaiting: return T::PHONEBUTTONFUNCTION_MSGINDICATOR;
    case SwitchboardPhoneButtonFunction_NightService: return T::PHONEBUTTONFUNCTION_NIGHTSRV;
    case SwitchboardPhoneButtonFunction_Conference: return T::PHONEBUTTONFUNCTION_CONFERENCE;
    case SwitchboardPhoneButtonFunction_Transfer: return T::PHONEBUTTONFUNCTION_TRANSFER;
    case SwitchboardPhoneButtonFunction_Redirect: return T::PHONEBUTTONFUNCTION_REDIRECT;
    case SwitchboardPhoneButtonFunction_Reject: return T::PHONEBUTTONFUNCTION_REJECT;
    case SwitchboardPhoneButtonFunction_Drop: return T::PHONEBUTTONFUNCTION_DROP;
    case SwitchboardPhoneButtonFunction_Hold: return T::PHONEBUTTONFUNCTION_HOLD;
    case SwitchboardPhoneButtonFunction_Park: return T::PHONEBUTTONFUNCTION_PARK;
    case SwitchboardPhoneButtonFunction_PickUp: return T::PHONEBUTTONFUNCTION_PICKUP;
    case SwitchboardPhoneButtonFunction_Intercom: return T::PHONEBUTTONFUNCTION_INTERCOM;
    case SwitchboardPhoneButtonFunction_Redial: return T::PHONEBUTTONFUNCTION_REPDIAL;
    case SwitchboardPhoneButtonFunction_CampOn: return T::PHONEBUTTONFUNCTION_CAMPON;
    case SwitchboardPhoneButtonFunction_QueueCall: return T::PHONEBUTTONFUNCTION_QUEUECALL;
    case SwitchboardPhoneButtonFunction_StationSpeed: return T::PHONEBUTTONFUNCTION_STATIONSPEED;
    case SwitchboardPhoneButtonFunction_SystemSpeed: return T::PHONEBUTTONFUNCTION_SYSTEMSPEED;
    case SwitchboardPhoneButtonFunction_SelectRingPattern: return T::PHONEBUTTONFUNCTION_SELECTRING;
    case SwitchboardPhoneButtonFunction_SpeakerOff: return T::PHONEBUTTONFUNCTION_SPEAKEROFF;
    case SwitchboardPhoneButtonFunction_SpeakerOn: return T::PHONEBUTTONFUNCTION_SPEAKERON;
    case SwitchboardPhoneButtonFunction_VolumeDown: return T::PHONEBUTTONFUNCTION_VOLUMEDOWN;
    case SwitchboardPhoneButtonFunction_VolumeUp: return T::PHONEBUTTONFUNCTION_VOLUMEUP;
    case SwitchboardPhoneButtonFunction_None: return T::PHONEBUTTONFUNCTION_NONE;
    default: return T::PHONEBUTTONFUNCTION_UNKNOWN; // unhold, swap hold and unknown included
    }
}

DWORD MapButtonKind(std::int32_t kind)
{
    switch (kind) {
    case SwitchboardPhoneButtonKind_Keypad: return T::PHONEBUTTONMODE_KEYPAD;
    case SwitchboardPhoneButtonKind_CallAppearance: return T::PHONEBUTTONMODE_CALL;
    case SwitchboardPhoneButtonKind_Feature: return T::PHONEBUTTONMODE_FEATURE;
    case SwitchboardPhoneButtonKind_Dummy: return T::PHONEBUTTONMODE_DUMMY;
    case SwitchboardPhoneButtonKind_Local: return T::PHONEBUTTONMODE_LOCAL;
    default: return 0;
    }
}

TapiCallOrigin MapCallOrigin(std::int32_t origin)
{
    if (origin & SwitchboardCallOrigin_Outgoing)
        return {T::LINECALLORIGIN_OUTBOUND, T::LINECALLREASON_DIRECT};
    DWORD from = (origin & SwitchboardCallOrigin_External) ? T::LINECALLORIGIN_EXTERNAL : T::LINECALLORIGIN_INTERNAL;
    DWORD reason;
    switch (origin & SwitchboardCallOrigin_ReasonMask) {
    case SwitchboardCallOrigin_Incoming: reason = T::LINECALLREASON_DIRECT; break;
    case SwitchboardCallOrigin_Parked: reason = T::LINECALLREASON_PARKED; break;
    case SwitchboardCallOrigin_Unpark: reason = T::LINECALLREASON_UNPARK; break;
    case SwitchboardCallOrigin_Pickup: reason = T::LINECALLREASON_PICKUP; break;
    case SwitchboardCallOrigin_Transfer: reason = T::LINECALLREASON_TRANSFER; break;
    default: reason = T::LINECALLREASON_UNKNOWN; break;
    }
    return {from, reason};
}

void InitCallInfo(SwitchboardCallInfo& info)
{
    info = SwitchboardCallInfo{};
    info.lOrigin = SwitchboardCallOrigin_Outgoing;
    info.State = CCR_STATE_UNKNOWN;
    info.lOperations = -1;
    info.Treatment = SwitchboardCallTreatment_Music;
    info.MediaType = SwitchboardMediaType_Audio;
}

void ClearCallInfo(SwitchboardCallInfo& info)
{
    info = SwitchboardCallInfo{};
}

void ResetPlaceCallParams(SwitchboardPlaceCallParams& params)
{
    params = SwitchboardPlaceCallParams{};
    params.MediaType = SwitchboardMediaType_Audio;
}

namespace {

// A UTF-16 text of a call-parameters block, up to its terminator or its end.
std::u16string TextAt(const T::LINECALLPARAMS* p, DWORD size, DWORD offset, std::size_t* used = nullptr)
{
    if (size == 0 || offset == 0 || offset + size > p->dwTotalSize)
        return {};
    const auto* chars = reinterpret_cast<const char16_t*>(reinterpret_cast<const std::uint8_t*>(p) + offset);
    std::size_t units = size / sizeof(char16_t), n = 0;
    while (n < units && chars[n] != u'\0')
        ++n;
    if (used)
        *used = n;
    return std::u16string(chars, n);
}

} // namespace

const T::LINECALLPARAMS* CallParamsOf(const std::vector<std::uint8_t>& raw)
{
    return raw.size() >= sizeof(T::LINECALLPARAMS) ? reinterpret_cast<const T::LINECALLPARAMS*>(raw.data()) : nullptr;
}

std::u16string TargetAddressOf(const std::vector<std::uint8_t>& raw)
{
    const auto* params = CallParamsOf(raw);
    if (!params || params->dwTargetAddressOffset + std::uint64_t(params->dwTargetAddressSize) > raw.size())
        return {};
    std::u16string text(params->dwTargetAddressSize / 2, u'\0');
    std::memcpy(text.data(), raw.data() + params->dwTargetAddressOffset, text.size() * sizeof(char16_t));
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

void FillPlaceCallParams(SwitchboardPlaceCallParams& params, const T::LINECALLPARAMS* p, std::int32_t countryCode,
                         ISwitchboardCall* relatedCall)
{
    ResetPlaceCallParams(params);
    params.lCountryCode = countryCode;
    if (relatedCall)
        params.pRelatedCall = relatedCall;
    if (!p)
        return;
    params.lNoAnswerTimeout = static_cast<std::int32_t>(p->dwNoAnswerTimeout);
    std::int32_t flags = 0;
    if (p->dwCallParamFlags & T::LINECALLPARAMFLAGS_SECURE)
        flags |= SwitchboardPlaceCallFlag_Secure;
    if (p->dwCallParamFlags & T::LINECALLPARAMFLAGS_BLOCKID)
        flags |= SwitchboardPlaceCallFlag_BlockCallingID;
    if (p->dwCallParamFlags & T::LINECALLPARAMFLAGS_DESTOFFHOOK)
        flags |= SwitchboardPlaceCallFlag_DestinationOffHook;
    if (p->dwCallParamFlags & T::LINECALLPARAMFLAGS_ORIGOFFHOOK)
        flags |= SwitchboardPlaceCallFlag_OriginatorOffHook;
    params.lFlags = flags;
    switch (p->dwMediaMode) {
    case T::LINEMEDIAMODE_UNKNOWN: params.MediaType = SwitchboardMediaType_Unknown; break;
    case T::LINEMEDIAMODE_INTERACTIVEVOICE:
    case T::LINEMEDIAMODE_AUTOMATEDVOICE: params.MediaType = SwitchboardMediaType_Audio; break;
    case T::LINEMEDIAMODE_G3FAX:
    case T::LINEMEDIAMODE_G4FAX: params.MediaType = SwitchboardMediaType_Fax; break;
    case T::LINEMEDIAMODE_DIGITALDATA: params.MediaType = SwitchboardMediaType_Data; break;
    case T::LINEMEDIAMODE_VIDEO: params.MediaType = SwitchboardMediaType_Video; break;
    default: break;
    }
    if (p->dwCallingPartyIDSize != 0) {
        std::size_t used = 0;
        params.strCallingID = Platform::Bstr(TextAt(p, p->dwCallingPartyIDSize, p->dwCallingPartyIDOffset, &used));
        // A second text after the first one's terminator is the calling name.
        std::size_t firstBytes = (used + 1) * sizeof(char16_t);
        if (p->dwCallingPartyIDSize > firstBytes)
            params.strCallingIDName = Platform::Bstr(TextAt(p, p->dwCallingPartyIDSize - static_cast<DWORD>(firstBytes),
                                                            p->dwCallingPartyIDOffset + static_cast<DWORD>(firstBytes)));
    }
    if (p->dwCalledPartyOffset != 0)
        params.strCalledIDName = Platform::Bstr(TextAt(p, p->dwCalledPartySize, p->dwCalledPartyOffset));
    if (p->dwCallDataSize != 0)
        params.strData = Platform::Bstr(TextAt(p, p->dwCallDataSize, p->dwCallDataOffset));
    if (p->dwCommentSize != 0)
        params.strComment = Platform::Bstr(TextAt(p, p->dwCommentSize, p->dwCommentOffset));
}

namespace {

constexpr std::array<std::array<std::uint8_t, 16>, 8> kBoxes = {{
    // Rows 0 to 3 of the DES substitution box S1, then rows 0 to 3 of S2.
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
    {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
    {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
    {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
    {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
    {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
    {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
}};

std::uint32_t Rotr(std::uint32_t x, unsigned n)
{
    n %= 32;
    return n ? (x >> n) | (x << (32 - n)) : x;
}

std::uint32_t Rotl(std::uint32_t x, unsigned n)
{
    n %= 32;
    return n ? (x << n) | (x >> (32 - n)) : x;
}

std::uint32_t Mix(std::uint32_t seed, std::string_view bytes)
{
    std::uint32_t a = seed, h = 0x5A6B3789u;
    for (unsigned char c : bytes) {
        h += Rotr(a + c, c % 16);
        a += c + Rotl(h, c / 16);
    }
    return a;
}

} // namespace

namespace {
// Whether the text is well-formed UTF-16 (no surrogate stands alone).
bool Convertible(std::u16string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}
} // namespace

DWORD HashDeviceName(std::u16string_view name)
{
    // The ANSI code page of the system is UTF-8; a name it cannot hold hashes as "".
    std::string bytes = Convertible(name) ? Platform::Utf16ToUtf8(name) : std::string();
    std::uint32_t x = Mix(0x96789037u, bytes);
    std::uint32_t substituted = 0;
    for (int i = 0; i < 8; ++i)
        substituted |= static_cast<std::uint32_t>(kBoxes[i][(x >> (4 * i)) & 0xF]) << (4 * (7 - i));
    return Mix(substituted, bytes);
}

} // namespace KELvo
