// The agent facade's own failure codes (facility 4). They travel with an error description
// only; the module has no message table.
#pragma once
#include "Platform/Base/Hresult.h"

namespace KELvo::Acd::Desk {

// A call operation whose control is absent or not permitted.
inline constexpr Platform::HRESULT kErrCallOperationRefused = KELVO_HR(0x80041001);
// A phone-session method named a call the call list does not hold.
inline constexpr Platform::HRESULT kErrUnknownCall = KELVO_HR(0x80041002);
// A phone session of the default type with no workstation known.
inline constexpr Platform::HRESULT kErrNoWorkstation = KELVO_HR(0x80041003);
// The caller is not an agent of the call-center picture.
inline constexpr Platform::HRESULT kErrNotAnAgent = KELVO_HR(0x80041005);
// A client data record of another version.
inline constexpr Platform::HRESULT kErrXmlVersion = KELVO_HR(0x80041006);
// A typed property of a VARTYPE the client data texts cannot carry.
inline constexpr Platform::HRESULT kErrUnsupportedPropertyType = KELVO_HR(0x80041007);
// The agent is in a status only a supervisor may change.
inline constexpr Platform::HRESULT kErrSupervisorStatus = KELVO_HR(0x80041008);
// A new outbound or prompt request did not reach its state in time.
inline constexpr Platform::HRESULT kErrRequestTimeout = KELVO_HR(0x80041009);
// Dialled numbers the trustee may not dial.
inline constexpr Platform::HRESULT kErrInvalidDigits = KELVO_HR(0x80040992);
inline constexpr Platform::HRESULT kErrForbiddenNumber = KELVO_HR(0x80040993);
inline constexpr Platform::HRESULT kErrNoNumber = KELVO_HR(0x80040994);
inline constexpr Platform::HRESULT kErrNumbersTooLong = KELVO_HR(0x80040996);
inline constexpr Platform::HRESULT kErrUndialableCharacter = KELVO_HR(0x80040997);
inline constexpr Platform::HRESULT kErrDoNotCall = KELVO_HR(0x80040998);

inline constexpr char kXmlVersionMessage[] =
    "Not compatible XML version obtained. Please install new version of your software";

} // namespace KELvo::Acd::Desk
