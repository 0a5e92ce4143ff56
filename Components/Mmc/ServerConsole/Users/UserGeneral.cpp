/*
 * Moves one user's general settings between the configuration, the directory and the page's plain
 * values. A directory that cannot be read does not stop reading: the error text takes the
 * description's place and a flag marks it, and that same distinction later keeps Rename from
 * writing to the directory. Checking compares the edited numbers with the stored ones and reports
 * the first fault. Saving renames first, outside the transaction, then writes numbers and voice
 * mail inside it.
 */
#include "Components/Mmc/ServerConsole/Users/UserGeneral.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/Directory.h"
#include "Components/Mmc/ServerConsole/Users/UserLine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Registry/Key.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

// Tells an account without a description (empty text, readable) from one that could not be read
// (error text, not readable).
struct Description {
    std::u16string text;
    bool readable = true;
};

Description ReadDescription(ICtkUser* user)
{
    try {
        const std::optional<std::u16string> text = GetDirectoryDescription(ReadUserText(user, &ICtkUser::get_Guid));
        return {text.value_or(std::u16string()), true};
    } catch (const ComError& e) {
        // The error becomes text instead of being raised, so the rest of the page can still be
        // read.
        return {StoredDescription(e), false};
    }
}

ComPtr<ICtkConnection> ConnectionOf(ICtkUser* user)
{
    ComPtr<ICtkConnection> connection;
    CheckComResult(user->get_CtkConnection(connection.Put()));
    if (!connection) throw ComError(E_POINTER);
    return connection;
}

// The new name, and the description with it when the account could be read; the directory
// keeps both for the account, the configuration the name for the user.
void Rename(ICtkUser* user, const UserGeneralValues& edited)
{
    const std::u16string name = ReadUserText(user, &ICtkUser::get_DisplayName);
    const Description current = ReadDescription(user);
    // Three cases part here. If the description is unreadable, only a changed name is written, and
    // only to the configuration, since the edited description may hold error text. If it is
    // readable and nothing changed, nothing is written. Otherwise the code below writes both texts
    // to the account, even when only one differs: "Ann" to "Anna" also writes the old description
    // again.
    if (!current.readable || (name == edited.name && current.text == edited.description)) {
        if (name != edited.name) CheckComResult(user->put_DisplayName(Bstr(edited.name)));
        return;
    }
    ComPtr<IAccountBook> book = OpenAccountBook();
    ComPtr<IUdObject> account;
    CheckComResult(book->GetObject(UD_OBJECT_TYPE_USER, UD_ID_TYPE_ID, Bstr(ReadUserText(user, &ICtkUser::get_Guid)),
                                   account.Put()));
    if (!account) throw ComError(E_POINTER);
    CheckComResult(account->put_DisplayName(Bstr(edited.name)));
    CheckComResult(account->put_Description(Bstr(edited.description)));
    (void)account->SetInfo();
    // Comes after the checked account calls, so an error raised by one of them leaves the
    // configuration's name as it was.
    CheckComResult(user->put_DisplayName(Bstr(edited.name)));
}

} // namespace

bool UsingExchangeServer()
{
    namespace Reg = Platform::Registry;
    Reg::Key key;
    if (OpenSuiteKey("Messaging", Reg::KEY_READ | Reg::KEY_WRITE, key) != Reg::ERROR_SUCCESS) return false;
    std::uint32_t value = 0;
    // A missing key, a missing value and a stored 0 all give false.
    return key.QueryDword("UsingExchangeServer", value) == Reg::ERROR_SUCCESS && value != 0;
}

UserGeneralValues ReadUserGeneral(ICtkUser* user)
{
    if (!user) throw ComError(E_POINTER);
    // Must come before the reads below, so that they see the refreshed connection's state.
    CheckComResult(ConnectionOf(user)->Refresh());
    UserGeneralValues values;
    values.name = ReadUserText(user, &ICtkUser::get_DisplayName);
    const Description description = ReadDescription(user);
    values.description = description.text;
    values.descriptionReadable = description.readable;
    VARIANT_BOOL voiceMail = VARIANT_FALSE;
    CheckComResult(user->get_EnableVoiceMail(&voiceMail));
    values.voiceMail = voiceMail != VARIANT_FALSE;
    values.mailbox = ReadUserText(user, &ICtkUser::get_Mailbox);
    values.extensions = ReadUserText(user, &ICtkUser::get_UserDialableAddresses);
    return values;
}

std::optional<GeneralFault> CheckUserGeneral(ICtkUser* user, const UserGeneralValues& edited, bool exchange)
{
    if (!user) throw ComError(E_POINTER);
    const std::u16string current = ReadUserText(user, &ICtkUser::get_UserDialableAddresses);
    // The validator gets the stored numbers, not the edited ones, so that numbers the user already
    // has can be kept.
    const CAddressValidator validator = MakeAddressValidator(ConnectionOf(user).Get(), current);
    // The extensions are checked first, so when both fields are wrong only their fault is
    // reported.
    if (auto fault = ValidateAddressList(edited.extensions, validator, false))
        return GeneralFault{GeneralField::Extensions, std::move(*fault)};
    // An empty mailbox is refused only when voice mail is on and exchange is true; with either one
    // off it passes.
    if (edited.voiceMail && exchange && edited.mailbox.empty())
        return GeneralFault{GeneralField::Mailbox, FieldFault{Text(IDS_PROVIDE_VALUE)}};
    return std::nullopt;
}

void SaveUserGeneral(ICtkUser* user, const UserGeneralValues& edited, bool keepNameAndDescription)
{
    if (!user) throw ComError(E_POINTER);
    if (!keepNameAndDescription) {
        try {
            // Only a ComError is passed over here; any other exception leaves SaveUserGeneral
            // before the transaction opens.
            Rename(user, edited);
        } catch (const ComError&) {
            // The directory may refuse a new name; the numbers and voice mail are still saved.
        }
    }
    CConfigEditTransaction edit(user);
    CheckComResult(user->put_UserDialableAddresses(Bstr(edited.extensions)));
    CheckComResult(user->put_EnableVoiceMail(edited.voiceMail ? VARIANT_TRUE : VARIANT_FALSE));
    CheckComResult(user->put_Mailbox(Bstr(edited.mailbox)));
    // Reached only when all three writes succeeded; an error in one of them leaves the block
    // without a commit.
    edit.Commit();
}

} // namespace KELvo::ServerConsole
