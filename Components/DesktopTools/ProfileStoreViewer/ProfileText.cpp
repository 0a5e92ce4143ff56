#include "Components/DesktopTools/ProfileStoreViewer/ProfileText.h"

#include "Components/DesktopTools/ProfileStoreViewer/ProfileStrings.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"

namespace KELvo::ProfileStoreViewer {

QString Text(unsigned id)
{
    const auto text = Platform::EventLog::LoadString(Platform::EventLog::ThisModule(), id);
    return text ? QString::fromStdString(*text) : QString();
}

QString AppTitle() { return Text(IDS_APP_TITLE); }

QString ErrorText(const Platform::ComError& error)
{
    const Platform::Bstr description = error.Description();
    if (!description.IsNull() && !description.View().empty()) return QString::fromStdU16String(std::u16string(description.View()));
    return QString::fromStdString(Platform::EventLog::SystemMessageText(error.Error()));
}

} // namespace KELvo::ProfileStoreViewer
