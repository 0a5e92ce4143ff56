// The media server's SIP phones that the toolkit provisions for users: one phone per user,
// found by the user's primary address, that authenticates against the user's account.
//
// The user object does not write phones itself: it queues each change of a primary address on
// its connection, and the connection applies the queue, in order, once the store has taken the
// change (a successful commit or refresh). A rollback or a failed commit drops the queue, so a
// change that never reached the store leaves no phone that can register.
#pragma once
#include "Platform/Com/Bstr.h"
#include "Platform/Base/Hresult.h"

#include <string>
#include <vector>

namespace KELvo {

class CtkConnection;

// One change of a user's primary address. An empty old address: the user had none; an empty
// new one: the user has none now (an address cleared, a user removed).
struct PhoneRecordChange {
    std::u16string oldAddress;
    std::u16string newAddress;
    std::u16string userName; // the account name after its first backslash
    std::u16string domain;   // the account name before it
};

// Queues the change on the connection; nothing is written until the connection applies it.
// A null text counts as empty. A change whose new address equals the old one queues nothing.
void QueueUserPhoneRecordChange(CtkConnection& connection, const Platform::Bstr& oldPrimary,
                                const Platform::Bstr& newPrimary, const Platform::Bstr& userName,
                                const Platform::Bstr& domain);

// Deletes the phone of the address: the number's own record (msc::number_phone_label), also
// when an administrator gave it a Digest secret, and any phone whose pattern is the address
// and that is kept in step with the user directory; other phones an administrator made are
// left alone.
// S_OK also when there is none; E_FAIL when the media server's configuration cannot be read or
// written.
Platform::HRESULT RemoveUserPhoneRecord(std::u16string_view address);

// Adds the phone of the address unless the user's phone for it exists (answers 1 then, and
// writes nothing), and tells the media service to reload (control 158; its failures are
// ignored). S_OK when added, E_FAIL when the configuration cannot be read or written or the
// address is not a pattern the media server can take (an empty one included: its phone would
// take every number).
Platform::HRESULT AddUserPhoneRecord(std::u16string_view address, std::u16string_view userName,
                                     std::u16string_view domain);

// Applies the changes in order: the old address's phone removed, then the new one's added.
// Results are not reported: a failing phone never fails the user's change.
void ApplyPhoneRecordChanges(const std::vector<PhoneRecordChange>& changes) noexcept;

} // namespace KELvo
