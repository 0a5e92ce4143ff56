#include "Components/Configurator/FirstRunConsole/PhoneAccount.h"

#include "Components/Configurator/FirstRunConsole/ConsoleText.h"
#include "Components/Configurator/FirstRunConsole/FirstRunConsoleStrings.h"  // generated
#include "Components/Configurator/FirstRunConsole/RouteWizardModel.h"
#include "Components/MediaServer/msc/sip_phone.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ErrorInfo.h"

#include <algorithm>

namespace KELvo::FirstRun {
namespace {

bool Contains(const std::vector<std::u16string>& list, const std::u16string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\u00a0' ||
           c == u'\u3000';
}

bool IsHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

std::string Text(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

} // namespace

std::vector<PhoneUser> ListableUsers(IPhoneServices& services, const std::vector<std::u16string>& provisioned)
{
    std::vector<PhoneUser> users;
    try {
        services.ListUsers(users);
    } catch (const std::exception&) {
        // The list keeps what was read.
    }
    std::vector<PhoneUser> listed;
    for (PhoneUser& user : users)
        if (!user.number.empty() && !Contains(provisioned, user.number))
            listed.push_back(std::move(user));
    return listed;
}

unsigned CheckRoamingNumber(const std::u16string& number, const std::vector<std::u16string>& provisioned)
{
    const std::u16string read = number.substr(0, 63);
    if (read.empty())
        return IDS_PHONE_NUMBER_EMPTY;
    if (!std::all_of(read.begin(), read.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
        return IDS_PHONE_NUMBER_INCORRECT;
    return Contains(provisioned, read) ? IDS_PHONE_NUMBER_IN_USE : 0;
}

unsigned CheckPhoneParams(const std::u16string& mac, const std::u16string& modelId,
                          const std::vector<std::u16string>& configured)
{
    if (modelId == kUnknownModel)
        return 0;
    const std::u16string read = mac.substr(0, 63);
    if (read.size() != 12 || !std::all_of(read.begin(), read.end(), IsHexDigit))
        return IDS_MAC_INVALID;
    return Contains(configured, read) ? IDS_MAC_CONFIGURED : 0;
}

std::u16string TrimAlias(const std::u16string& text)
{
    std::size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

bool AcceptsAlias(const std::u16string& text)
{
    const std::u16string trimmed = TrimAlias(text);
    return !trimmed.empty() && trimmed.find(u';') == std::u16string::npos;
}

std::u16string JoinAliases(const std::vector<std::u16string>& aliases)
{
    std::u16string joined;
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        if (i)
            joined += u';';
        joined += aliases[i];
    }
    return joined;
}

std::u16string PhoneSummary(const PhoneData& data, const std::map<std::u16string, std::u16string>& models,
                            Platform::EventLog::LANGID language)
{
    const std::u16string first =
        data.roaming
            ? FormatConsoleText(ConsoleText(IDS_PHONE_SUMMARY_ROAMING, language), {data.phoneNumber, data.aliases})
            : FormatConsoleText(ConsoleText(IDS_PHONE_SUMMARY_ASSIGNED, language), {data.userName, data.phoneNumber});
    std::u16string model = data.modelId;
    for (const auto& [name, id] : models)
        if (id == data.modelId) {
            model = name;
            break;
        }
    const std::u16string mac = data.modelId == kUnknownModel ? std::u16string() : data.mac;
    return FormatConsoleText(ConsoleText(IDS_PHONE_SUMMARY, language), {first, model, mac});
}

std::u16string PhoneRealm(IPhoneServices& services)
{
    int mode = 0;
    try {
        mode = services.DirectoryMode();
    } catch (const std::exception&) {
        mode = 0;
    }
    return (mode == 3 ? services.DnsDomain() : services.NetBiosName()).substr(0, 1024);
}

void CompletePhoneData(PhoneData& data)
{
    if (data.modelId == kUnknownModel)
        data.mac.clear();
    data.authName = data.phoneNumber;
}

bool CCreatePhoneAccount::WritePhoneRecord(const PhoneData& data)
{
    try {
        const std::string realm = Text(PhoneRealm(m_services));
        msc::sip_phone phone = msc::new_sip_phone(m_registrationId);
        phone.dpattern = Text(data.phoneNumber);
        phone.priority = 0;
        phone.authenticate_register = true;
        phone.authenticate_invite = false;
        phone.sync_with_user_directory = false;
        phone.media.enable_g711a = true;
        phone.media.enable_g711u = false;
        phone.media.enable_rfc2833 = true;
        phone.account.name = Text(data.authName);
        phone.account.realm = realm;
        phone.account.hash = ComputeAccountDigest(phone.account.name, realm, Text(data.password));
        msc::add_sip_phone(msc::sip_phones_directory(msc::open_configuration_root()), phone);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CCreatePhoneAccount::Finish(PhoneData& data)
{
    CompletePhoneData(data);
    m_registrationId = m_services.NewRegistrationId();
    if (data.roaming) {
        try {
            m_services.AddTerminal(u"SIP", data.phoneNumber, u"terminal_w_" + data.phoneNumber, data.aliases, u"");
        } catch (const std::exception&) {
            return false;
        }
    }
    if (!WritePhoneRecord(data))
        return false;
    Platform::HRESULT applied = Platform::S_OK;
    if (m_services.Apply(applied)) {
        if (applied != Platform::S_OK)
            return false;
    } else {
        m_services.SendReload();
    }
    // A phone without a model is not provisioned: the account is complete.
    if (data.modelId == kUnknownModel)
        return true;
    return m_services.CreateDeviceRecord(data.mac, data.phoneNumber, data.modelId, data.authName, data.password,
                                         data.roaming, data.roaming ? data.aliases : data.userName,
                                         m_registrationId) == Platform::S_OK;
}

} // namespace KELvo::FirstRun
