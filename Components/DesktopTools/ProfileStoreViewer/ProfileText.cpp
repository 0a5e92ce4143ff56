/*
 * Fetches the viewer's texts by id for this module and leaves both the lookup and the wording of
 * errors to the shared user interface helpers.
 */
#include "Components/DesktopTools/ProfileStoreViewer/ProfileText.h"

#include "Components/DesktopTools/ProfileStoreViewer/ProfileStrings.h"
#include "Platform/Ui/UiTexts.h"

namespace KELvo::ProfileStoreViewer {

QString Text(unsigned id) { return Platform::Ui::ModuleText(Platform::EventLog::ThisModule(), id); }

QString AppTitle() { return Text(IDS_APP_TITLE); }

QString ErrorText(const Platform::ComError& error) { return Platform::Ui::ErrorText(error); }

} // namespace KELvo::ProfileStoreViewer
