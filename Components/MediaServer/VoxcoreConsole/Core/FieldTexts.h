// The console's texts of fields and values: string-table entries, option lists, and the
// display text of an accessor's current value.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/FieldCatalogue.h"
#include "Components/Mmc/ConsoleUi/ParamAccessors.h"

#include <cstdint>
#include <string>
#include <vector>

namespace msc {

namespace ui = KELvo::ConsoleUi;

// The string-table entry in the module's language; empty when there is none.
std::u16string load_text(unsigned id);

struct option {
    std::u16string text;
    std::int32_t value;
};
// The options of a fixed set, in display order (none for option_set::none and addresses).
std::vector<option> options_of(option_set set);
// One option per address: its dotted form, and its octets as the stored number.
std::vector<option> address_options(const std::vector<std::uint32_t>& addresses);
std::u16string dotted_address(std::uint32_t octets);

// The display text of the current value: decimal; the text; the text of the option that
// matches (the last of several), "Invalid Value" when none does; name "@" realm, never the
// hash.
std::u16string to_string(ui::int_param_accessor& accessor);
std::u16string to_string(ui::string_param_accessor& accessor);
std::u16string to_string(ui::multistring_param_accessor& accessor);
std::u16string to_string(ui::enum_param_accessor& accessor);
std::u16string to_string(ui::password_param_accessor& accessor);

} // namespace msc
