// What a user's line in the Users list shows, read from the toolkit: the name, the phone
// numbers, the roaming phone (the user's terminal), the account's description, the
// forwarding address and the voice-mail box; and the rule of the Set PIN dialog.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Platform/Com/ErrorInfo.h"

#include <optional>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// The columns of a user's line, in order.
enum UserColumn : int {
    kUserName = 0,
    kUserPhoneNumbers = 1,
    kUserRoaming = 2,
    kUserDescription = 3,
    kUserRedirection = 4,
    kUserVoiceMail = 5,
};

struct UserLineTexts {
    std::u16string displayName;
    std::u16string phoneNumbers;
    std::u16string terminalAddress; // empty for a user without a terminal
    std::u16string forwardAddress;  // empty unless forwarding is on
    std::u16string mailbox;         // empty unless voice mail is on
};

// Reads the line in the order the list needs it: the numbers, the terminal, the name, the
// forwarding and the mailbox. A failing read raises its ComError with the toolkit's text,
// except the terminal's: that error goes to *shown (the address stays empty) and the rest
// is read.
UserLineTexts ReadUserLine(ICtkUser* user, std::vector<Platform::ComError>* shown);
// The forwarding address when ForwardMode is non-zero, else empty; an address that is not
// text gives empty text.
std::u16string ReadForwardAddress(ICtkUser* user);
// A text of the user; a failing read raises its ComError with the toolkit's text.
std::u16string ReadUserText(ICtkUser* user, Platform::HRESULT (ICtkUser::*get)(Platform::Bstr*));
// The address of the user's terminal, empty when the user has none.
std::u16string TerminalAddress(ICtkUser* user);

// The column's text; loaded false: "<Account not found>" in the name column. The
// description is the one the line stored.
std::u16string UserColumnText(const UserLineTexts& texts, bool loaded, const std::u16string& description, int column);
// What the line stores as the account's description: its text, a single space when the
// directory gives none at all, or the failure's text.
std::u16string StoredDescription(const std::optional<std::u16string>& text);
std::u16string StoredDescription(const Platform::ComError& failure);

// The Set PIN dialog's check of its two boxes; the fault's text and which box gets the focus.
struct PinFault {
    unsigned textId = 0;
    bool focusConfirmation = false;
};
// Empty is a PIN (none); more than 10 characters or anything but digits is refused.
std::optional<PinFault> CheckNewPin(std::u16string_view pin, std::u16string_view confirmation);

} // namespace KELvo::ServerConsole
