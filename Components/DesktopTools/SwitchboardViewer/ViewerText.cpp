#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"

#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/EventLog/Format.h"
#include "Platform/EventLog/MessageTable.h"

#include <QPlainTextEdit>

namespace KELvo::SwitchboardViewer {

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

QPlainTextEdit* MakeLogText(QWidget* form, const char* name, bool readOnly)
{
    auto* text = new QPlainTextEdit(form);
    text->setObjectName(QString::fromLatin1(name));
    text->setReadOnly(readOnly);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    return text;
}

Platform::ComError CallFailure(Platform::HRESULT hr)
{
    Platform::ComPtr<Platform::IErrorInfo> info;
    (void)Platform::GetErrorInfo(0, info.Put());
    return Platform::ComError(hr, std::move(info));
}

} // namespace KELvo::SwitchboardViewer
