// What the switchboard viewer writes in its logs and lists, apart from its windows: the texts
// are the viewer's own and the same in every language, since testers compare them with the
// engine's traces.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace KELvo::SwitchboardViewer {

// The Type column of the lines list: "internal", "external", "virtual", else empty.
std::u16string LineKindText(std::int32_t kind);
// Whether a stored setting says yes: "1" and any other non-zero number, or "True" in any
// case, as the window flags have been written by every version of the viewer.
bool SettingIsTrue(std::u16string_view text);
// The events log's lines for the engine's events.
std::u16string LineCreatedText(std::u16string_view name);
std::u16string LineDestroyedText(std::u16string_view name);

// A flag in a line window's log: "True" or "False".
std::u16string TrueFalse(bool value);
// A detected digit by its detection mode (1 pulse, 2 tone, 4 tone end), nothing for any other
// mode: "Monitor tone (5)".
std::optional<std::u16string> MonitorDigitText(std::int32_t mode, char16_t digit);
// The end of a tone or digit generation by its reason (0 failed, 1 completed, 2 interrupted),
// nothing for any other reason: "Generate completed, cookie = 7)".
std::optional<std::u16string> GenerateCompleteText(std::int32_t reason, std::int32_t cookie);

// A call state's name in the viewer's windows, "???" for a number it does not know. The
// viewer keeps its own names: the engine's give other texts.
std::u16string CallStateText(std::int32_t state);

} // namespace KELvo::SwitchboardViewer
