// The settings pages' dialogs: built from their templates in dialog units by the
// user-interface facility's template (Platform/Ui/DialogTemplate.h).
#pragma once
#include "Platform/Ui/DialogTemplate.h"

namespace KELvo::Acd {

using Platform::Ui::CDialogTemplate;
using Platform::Ui::DialogRect;

// The language of a page's texts: Russian for LANGID 1049 (and its sub-languages), English else.
bool IsRussian(unsigned language);

} // namespace KELvo::Acd
