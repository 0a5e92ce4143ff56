// The tray monitor's string table in English (1033) and Russian (1049): the tooltips, menu
// items, balloons and message boxes by their ids, and the dialogs' texts.
#pragma once
#include <string>

namespace KELvo::Starter::Monitor {

inline constexpr int kLanguageEnglish = 1033;
inline constexpr int kLanguageRussian = 1049;

// Texts of the dialogs, beside the numbered strings.
enum : int {
    kTextConfirmTerminate1 = 1001, kTextConfirmTerminate2, kTextConfirmExit1, kTextConfirmExit2,
    kTextDontAsk, kTextOptionsTitle, kTextOptionsInterval, kTextConfirmTermination, kTextConfirmRemove,
    kTextConfirmStop, kTextAboutTitle, kTextProductName, kTextVersionTemplate, kTextYes, kTextNo, kTextOk,
    kTextCancel,
};

// The text of `id` in `language`; English for another language; "" for an unknown id.
// The service's display name is filled into 126.
std::string MonitorString(int id, int language = kLanguageEnglish);

} // namespace KELvo::Starter::Monitor
