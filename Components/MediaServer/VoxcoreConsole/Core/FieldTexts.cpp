#include "Components/MediaServer/VoxcoreConsole/Core/FieldTexts.h"

#include "Components/MediaServer/VoxcoreConsole/Core/VoxcoreConsoleStrings.h"
#include "Components/Mmc/ConsoleUi/ParamEntries.h"
#include "Platform/Com/Bstr.h"
#include "Platform/EventLog/MessageTable.h"

#include <cstring>

namespace msc {

std::u16string load_text(unsigned id)
{
    namespace Log = Platform::EventLog;
    // The module's load address stays while its code runs, and its language is named here:
    // finding either through the dynamic linker costs more than the lookup itself when a
    // listing builds every cell.
    static const Log::ModuleHandle module = Log::ThisModule();
    const std::optional<std::string> text = Log::LoadString(module, id, Log::ModuleLanguage(module));
    return text ? Platform::Utf8ToUtf16(*text) : std::u16string();
}

std::vector<option> options_of(option_set set)
{
    switch (set) {
    case option_set::none:
    case option_set::addresses:
        return {};
    case option_set::yes_no:
        return {{load_text(IDS_NO), 0}, {load_text(IDS_YES), 1}};
    case option_set::technology:
        // Names of board families, the same in every language.
        return {{u"Brisk", technology_brisk}, {u"Digium", technology_digium}};
    case option_set::protocol:
        return {{u"UDP", protocol_udp}, {u"TCP", protocol_tcp}};
    case option_set::clock_source:
        return {{load_text(IDS_SLAVE), clock_source_slave}, {load_text(IDS_MASTER), clock_source_master}};
    case option_set::network:
        return {{load_text(IDS_USER_SIDE), network_user_side}, {load_text(IDS_NETWORK_SIDE), network_network_side}};
    case option_set::echo_canceller:
        return {{load_text(IDS_EC_OFF), ec_off},
                {load_text(IDS_EC_LINEAR), ec_linear},
                {load_text(IDS_EC_MUTE), ec_mute},
                {load_text(IDS_EC_RANDOM_NOISE), ec_random_noise},
                {load_text(IDS_EC_HOTH_NOISE), ec_hoth_noise},
                {load_text(IDS_EC_SUPPRESS), ec_suppress}};
    case option_set::b_channel_method:
        return {{load_text(IDS_EXCLUSIVE), b_channel_exclusive},
                {load_text(IDS_ANY), b_channel_any},
                {load_text(IDS_PREFERRED), b_channel_preferred}};
    case option_set::b_channel_direction:
        return {{load_text(IDS_FORWARD), b_channel_forward}, {load_text(IDS_BACKWARD), b_channel_backward}};
    }
    return {};
}

std::u16string dotted_address(std::uint32_t octets)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &octets, sizeof bytes);
    const std::string text = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                             std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
    return Platform::Utf8ToUtf16(text);
}

std::vector<option> address_options(const std::vector<std::uint32_t>& addresses)
{
    std::vector<option> options;
    for (const std::uint32_t octets : addresses)
        options.push_back({dotted_address(octets), static_cast<std::int32_t>(octets)});
    return options;
}

std::u16string to_string(ui::int_param_accessor& accessor)
{
    return Platform::Utf8ToUtf16(std::to_string(accessor.get()));
}

std::u16string to_string(ui::string_param_accessor& accessor)
{
    return accessor.get();
}

std::u16string to_string(ui::multistring_param_accessor& accessor)
{
    return accessor.get();
}

std::u16string to_string(ui::enum_param_accessor& accessor)
{
    const int value = accessor.get();
    std::u16string text = load_text(IDS_INVALID_VALUE);
    for (const ui::EnumOption& o : ui::EnumOptions(accessor))
        if (o.value == value)
            text = o.text;
    return text;
}

std::u16string to_string(ui::password_param_accessor& accessor)
{
    const ui::account account = accessor.get();
    return Platform::Utf8ToUtf16(account.user + "@" + account.realm);
}

} // namespace msc
