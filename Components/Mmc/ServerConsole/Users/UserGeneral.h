// The General page of one user, without its window: what it shows (the name, the account's
// description from the directory, the extensions and voice mail), the check before it may
// be left, and the save: the name and description first (to the directory's account too),
// then the extensions and voice mail in one edit transaction.
#pragma once
#include "Components/Configuration/SettingsKit/KELvoSettingsKit.h"
#include "Components/Mmc/ServerConsole/Validators.h"

#include <optional>
#include <string>

namespace KELvo::ServerConsole {

struct UserGeneralValues {
    std::u16string name;
    std::u16string description;
    // False: the directory could not give the description; description holds its error's
    // text and the field is not edited.
    bool descriptionReadable = true;
    std::u16string extensions;
    bool voiceMail = false;
    std::u16string mailbox;
};

// Whether mail boxes live on a mail server, so that voice mail needs a box named
// (UsingExchangeServer under the suite's Messaging key; 0 when missing or not a number).
bool UsingExchangeServer();

// Brings the user's connection up to date, then reads. Raises a ComError.
UserGeneralValues ReadUserGeneral(ICtkUser* user);

// Which field a refused check points at, and what it says.
enum class GeneralField { Extensions, Mailbox };
struct GeneralFault {
    GeneralField field;
    FieldFault fault;
};
// The extensions as an address list of the user's own or free numbers (one at least), and a
// mailbox named when voice mail is on and the mail server needs one. Raises a ComError when
// the numbering scheme cannot be asked.
std::optional<GeneralFault> CheckUserGeneral(ICtkUser* user, const UserGeneralValues& edited, bool exchange);

// keepNameAndDescription (Shift held): only the extensions and voice mail are stored. A
// failure while renaming is passed over; the transaction's failure is raised, rolled back.
void SaveUserGeneral(ICtkUser* user, const UserGeneralValues& edited, bool keepNameAndDescription);

} // namespace KELvo::ServerConsole
