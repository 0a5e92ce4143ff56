/*
 * Gives the viewer's windows their localised texts, log boxes and error descriptions, mostly by
 * handing on to the platform's UI helpers.
 */
#include "Components/DesktopTools/SwitchboardViewer/ViewerText.h"

#include "Components/DesktopTools/SwitchboardViewer/ViewerStrings.h"
#include "Platform/Ui/UiTexts.h"

#include <QPlainTextEdit>

namespace KELvo::SwitchboardViewer {

QString Text(unsigned id) { return Platform::Ui::ModuleText(Platform::EventLog::ThisModule(), id); }

QString AppTitle() { return Text(IDS_APP_TITLE); }

QString ErrorText(const Platform::ComError& error) { return Platform::Ui::ErrorText(error); }

QPlainTextEdit* MakeLogText(QWidget* form, const char* name, bool readOnly)
{
    // The form becomes the Qt parent and deletes the box, so callers must not.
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
    // GetErrorInfo takes the error object off the thread, so a second call for the same failure
    // would find none. Its result is ignored: without an object, info stays null and the code
    // stands alone.
    Platform::ComPtr<Platform::IErrorInfo> info;
    (void)Platform::GetErrorInfo(0, info.Put());
    return Platform::ComError(hr, std::move(info));
}

} // namespace KELvo::SwitchboardViewer
