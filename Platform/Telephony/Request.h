// Asynchronous requests: what a client asked of a line or phone, queued on it until the
// provider completes it. The type numbers are fixed (providers map them to handlers);
// the fields a request carries are those of its type.
#pragma once
#include "Platform/Telephony/BaseObject.h"

#include <string>
#include <vector>

namespace Platform::Telephony {

class CTSPIConnection;
class CTSPICallAppearance;

enum RequestType : DWORD {
    REQUEST_ACCEPT = 1, REQUEST_ADDCONF = 2, REQUEST_ANSWER = 3, REQUEST_BLINDXFER = 4,
    REQUEST_COMPLETECALL = 5, REQUEST_COMPLETEXFER = 6, REQUEST_DIAL = 7, REQUEST_DROPCALL = 8,
    REQUEST_FORWARD = 9, REQUEST_HOLD = 10, REQUEST_MAKECALL = 11, REQUEST_PARK = 12,
    REQUEST_PICKUP = 13, REQUEST_REDIRECT = 14, REQUEST_REMOVEFROMCONF = 15, REQUEST_SECURECALL = 16,
    REQUEST_SENDUSERINFO = 17, REQUEST_SETCALLPARAMS = 18, REQUEST_SETTERMINAL = 19,
    REQUEST_SETUPCONF = 20, REQUEST_SETUPXFER = 21, REQUEST_SWAPHOLD = 22, REQUEST_UNCOMPLETECALL = 23,
    REQUEST_UNHOLD = 24, REQUEST_UNPARK = 25, REQUEST_MEDIACONTROL = 26, REQUEST_PREPAREADDCONF = 27,
    REQUEST_GENERATEDIGITS = 28, REQUEST_GENERATETONE = 29, REQUEST_RELEASEUSERINFO = 30,
    REQUEST_SETCALLDATA = 31, REQUEST_SETQOS = 32, REQUEST_SETCALLTREATMENT = 33,
    REQUEST_SETDEVSTATUS = 34, REQUEST_SETBUTTONINFO = 35, REQUEST_SETDISPLAY = 36,
    REQUEST_SETHOOKSWITCHGAIN = 37, REQUEST_SETHOOKSWITCH = 38, REQUEST_SETLAMP = 39,
    REQUEST_SETRING = 40, REQUEST_SETHOOKSWITCHVOL = 41, REQUEST_SETPHONEDATA = 42,
    REQUEST_GETPHONEDATA = 43, REQUEST_SETAGENTGROUP = 44, REQUEST_SETAGENTSTATE = 45,
    REQUEST_SETAGENTACTIVITY = 46, REQUEST_AGENTSPECIFIC = 47,
};

enum RequestState : DWORD { STATE_INITIAL = 0, STATE_STARTED = 1, STATE_COMPLETED = 2 };

// One entry of a forwarding request.
struct ForwardEntry {
    DWORD mode = 0;
    std::u16string callerAddress;
    std::u16string destAddress;
    DWORD destCountry = 0;
};

// One tone of a custom tone generation.
struct GenerateToneEntry {
    DWORD frequency = 0;
    DWORD cadenceOn = 0;
    DWORD cadenceOff = 0;
    DWORD volume = 0;
};

struct VARSTRING;

// The fields of every type in one record; each handler reads those of its type. Plain
// numbers: park mode (park), tone mode (generate tone), treatment (set call treatment),
// the status flag and its new value (set device status) in param1 and param2; on phones
// the hook-switch device(s) and the gain, volume or mode (set gain, set volume, set hook
// switch), the lamp and its mode (set lamp), the ring mode and volume (set ring).
struct RequestData {
    CTSPICallAppearance* call = nullptr;        // the request's call (counted by the request)
    CTSPICallAppearance* consultCall = nullptr; // a second call some types name (the held call of a swap)
    CTSPICallAppearance* conferenceCall = nullptr; // the conference call of the conference types (counted)
    DWORD addressId = 0;
    std::u16string digits;                      // dial string, digits to generate
    DWORD digitMode = 0;
    DWORD duration = 0;
    DWORD endToEndId = 0;                       // the client's identifier of a generation
    DWORD countryCode = 0;
    std::vector<std::uint8_t> callData;
    std::vector<ForwardEntry> forwards;
    std::vector<GenerateToneEntry> tones;       // a custom tone generation's tones
    VARSTRING* nonDirAddress = nullptr;         // the client's buffer for a non-directed park's address
    std::vector<std::uint8_t> callParams;       // a placement's LINECALLPARAMS record with its texts, when given
    std::u16string groupId;                     // the group a pickup takes a call from
    std::u16string display;                     // a phone's new display text
    DWORD param1 = 0, param2 = 0, param3 = 0;   // types whose values are plain numbers
};

class CTSPIRequest final : public CTSPIBaseObject {
public:
    CTSPIRequest(CTSPIConnection* connection, DWORD type, DWORD requestId, RequestData data);

    DWORD Type() const noexcept { return type_; }
    DWORD RequestId() const noexcept { return requestId_; }
    CTSPIConnection* Connection() const noexcept { return connection_; }
    CTSPICallAppearance* Call() const noexcept { return data_.call; }
    const RequestData& Data() const noexcept { return data_; }

    DWORD State() const;
    // The first processing's tick count (0 until then).
    DWORD StartTick() const;
    // Moves initial to started; false when the request already left the initial state
    // (a later visit of a handler).
    bool Start();
    DWORD Result() const;

private:
    ~CTSPIRequest() override;
    friend class CTSPIConnection;

    CTSPIConnection* connection_; // counted
    DWORD type_;
    DWORD requestId_;
    RequestData data_;
    DWORD state_ = STATE_INITIAL;
    DWORD startTick_ = 0;
    bool startTickSet_ = false;
    DWORD result_ = 0;
};

} // namespace Platform::Telephony
