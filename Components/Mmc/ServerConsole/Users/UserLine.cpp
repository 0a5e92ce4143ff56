#include "Components/Mmc/ServerConsole/Users/UserLine.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/ServerConsole/ErrorTexts.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

Variant UserProperty(ICtkUser* user, const char16_t* name)
{
    Variant value;
    CheckComResult(user->GetUserProperty(Bstr(u""), Bstr(name), &value));
    return value;
}

} // namespace

std::u16string ReadUserText(ICtkUser* user, HRESULT (ICtkUser::*get)(Bstr*))
{
    Bstr text;
    CheckComResult((user->*get)(&text));
    return std::u16string(text.View());
}

std::u16string TerminalAddress(ICtkUser* user)
{
    ComPtr<ICtkTerminal> terminal;
    const HRESULT hr = user->get_Terminal(terminal.Put());
    CheckComResult(hr);
    if (hr != S_OK || !terminal) return {};
    Bstr address;
    CheckComResult(terminal->get_Address(&address));
    return std::u16string(address.View());
}

std::u16string ReadForwardAddress(ICtkUser* user)
{
    Variant mode = UserProperty(user, u"ForwardMode");
    Variant number;
    if (mode.IsEmpty() || mode.IsNull() || FAILED(ChangeType(number, mode, VT_I4)) || number.I4() == 0) return {};
    const Variant address = UserProperty(user, u"ForwardAddress");
    return address.Type() == VT_BSTR ? std::u16string(address.Str().View()) : std::u16string();
}

UserLineTexts ReadUserLine(ICtkUser* user, std::vector<ComError>* shown)
{
    if (!user) throw ComError(E_POINTER);
    UserLineTexts texts;
    texts.phoneNumbers = ReadUserText(user, &ICtkUser::get_UserDialableAddresses);
    try {
        texts.terminalAddress = TerminalAddress(user);
    } catch (const ComError& e) {
        if (shown) shown->push_back(e);
    }
    texts.displayName = ReadUserText(user, &ICtkUser::get_DisplayName);
    texts.forwardAddress = ReadForwardAddress(user);
    VARIANT_BOOL voiceMail = VARIANT_FALSE;
    CheckComResult(user->get_EnableVoiceMail(&voiceMail));
    if (voiceMail != VARIANT_FALSE) texts.mailbox = ReadUserText(user, &ICtkUser::get_Mailbox);
    return texts;
}

std::u16string UserColumnText(const UserLineTexts& texts, bool loaded, const std::u16string& description, int column)
{
    switch (column) {
    case kUserName: return loaded ? texts.displayName : Text(IDS_ACCOUNT_NOT_FOUND);
    case kUserPhoneNumbers: return texts.phoneNumbers;
    case kUserRoaming: return texts.terminalAddress;
    case kUserDescription: return description;
    case kUserRedirection: return texts.forwardAddress;
    case kUserVoiceMail: return texts.mailbox;
    default: return {};
    }
}

std::u16string StoredDescription(const std::optional<std::u16string>& text) { return text ? *text : u" "; }

std::u16string StoredDescription(const ComError& failure) { return ComErrorText(failure); }

std::optional<PinFault> CheckNewPin(std::u16string_view pin, std::u16string_view confirmation)
{
    if (pin != confirmation) return PinFault{IDS_PIN_NOT_CONFIRMED, true};
    if (pin.size() > 10) return PinFault{IDS_PIN_LENGTH, false};
    const std::u16string digits = Text(IDS_DIGITS);
    if (pin.find_first_not_of(digits) != std::u16string_view::npos) return PinFault{IDS_PIN_DIGITS, false};
    return std::nullopt;
}

} // namespace KELvo::ServerConsole
