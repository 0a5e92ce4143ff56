/*
 * Lets the user pick, check and open a script file, and keeps a return value in step with the name
 * of its transition. The free functions do the work on a given page and line edit and report
 * problems there, while the two page classes lay out their controls below those of their base page
 * and copy between controls and fields. Both find some base controls by object name, so the names
 * "201" and "217" have to stay as the base pages set them.
 */
#include "Components/ScenarioEditor/FlowStep/ScriptFilePages.h"

#include "Components/ScenarioEditor/FlowStep/FlowStepStrings.h"
#include "Platform/Ui/Prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

namespace KELvo::FlowStep {

namespace {

// The longest start the chooser is given, as the file name buffer it always had.
constexpr int kMaxStart = 259;

// Tells whether the text can serve as the chooser's start. Only the folder has to exist, not the
// file: /tmp/new.txt passes when /tmp is there. An empty text passes as no start at all.
bool ChooserTakes(const QString& start)
{
    if (start.isEmpty()) return true;
    if (start.size() > kMaxStart || !start.startsWith(QLatin1Char('/'))) return false;
    return QFileInfo(start).absoluteDir().exists();
}

} // namespace

bool CheckScriptPathOnPage(QWidget* page, QLineEdit* edit, ScriptPathCheck check)
{
    // The check gives the string id of its message, and 0 when the path is accepted.
    const unsigned id = CheckScriptPath(ToBstr(edit->text()), check);
    if (!id) return true;
    ShowPageMessage(page, UiText(id));
    edit->setFocus();
    return false;
}

bool OnBrowseScriptFile(QWidget* page, QLineEdit* edit, const QString& filter)
{
    QString start = edit->text();
    // A start that does not fit is dropped rather than reported, so browsing still works from a
    // mistyped path.
    if (!ChooserTakes(start)) start.clear();
    const QString chosen = Platform::Ui::Prompter().ChooseOpenFile(page, QString(), filter, start);
    // An empty answer means that no file was chosen; the edit keeps its text and the caller does
    // not mark the page as modified.
    if (chosen.isEmpty()) return false;
    edit->setText(chosen);
    return true;
}

void OnEditScriptFile(QWidget* page, QLineEdit* edit, ScriptPathCheck check)
{
    if (!CheckScriptPathOnPage(page, edit, check)) return;
    const QFileInfo file(edit->text());
    // The desktop's handler of a program would start it: such a file is not opened.
    const bool runnable = file.isFile() && file.isExecutable();
    // The tests run from left to right, so OpenUrl is reached only for an existing file that is
    // not executable. All three failures share one message.
    if (runnable || !file.isFile() || !Platform::Ui::Prompter().OpenUrl(QUrl::fromLocalFile(file.filePath())))
        ShowPageMessage(page, UiText(IDS_RV_CANNOT_EDIT));
}

// Replaces the first run of ASCII digits in double quotes, marks included, and leaves later ones
// alone. In Return "5" "7" the group starts at 7 and ends at 9, so three characters are replaced.
// A pair of marks with nothing between them counts as a group too.
QString ReturnValueInDisplayName(const QString& name, const QString& digits)
{
    const QString replacement = UiText(IDS_RV_QUOTED).replace(QStringLiteral("%ls"), digits);
    qsizetype scanStart = 0;
    for (qsizetype at = 0; at < name.size(); ++at) {
        if (name[at] != QLatin1Char('"')) continue;
        qsizetype end = at + 1;
        while (end < name.size() && name[end].isDigit() && name[end].unicode() < 128) ++end;
        if (end >= name.size() || name[end] != QLatin1Char('"')) {
            // Not a group: the scan goes on after this mark.
            scanStart = at + 1;
            continue;
        }
        // A group that opens the name is left as it is: for "5" calls, both at and scanStart are
        // 0.
        if (at == scanStart) return name;
        QString out = name;
        out.replace(at, end - at + 1, replacement);
        return out;
    }
    return name;
}

bool ValidateNumberField(QWidget* page, QLineEdit* edit, int low, int high)
{
    bool ok = false;
    // Fails for an empty text, for anything but a whole number and for one too large for an int.
    const int value = edit->text().toInt(&ok);
    if (!ok) {
        ShowPageMessage(page, UiText(IDS_RV_NOT_A_NUMBER));
        edit->setFocus();
        return false;
    }
    if (value >= low && value <= high) return true;
    QString text = UiText(IDS_RV_OUT_OF_RANGE);
    // Each pass fills the first %d still left, so the text has to name the low bound before the
    // high one.
    for (int bound : {low, high}) {
        const auto at = text.indexOf(QStringLiteral("%d"));
        if (at >= 0) text.replace(at, 2, QString::number(bound));
    }
    ShowPageMessage(page, text);
    edit->setFocus();
    return false;
}

// ---- the action page

CScriptFileGeneralPage::CScriptFileGeneralPage(CStateInterface* state, const QImage& icon, Fields fields)
    : CActionGeneralPage(state, 0, fields.dialogId, QStringLiteral("Processing_scenario_actions.htm"), icon),
      fields_(std::move(fields))
{
    // The base page has to have built a grid already, with rows 0 to 2 as its own; the controls
    // here take rows 3 to 7.
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* fileLabel = new QLabel(UiText(fields_.fileLabel), this);
    pathEdit_ = new QLineEdit(this);
    pathEdit_->setObjectName(QStringLiteral("249"));
    fileLabel->setBuddy(pathEdit_);
    auto* edit = new QPushButton(UiText(IDS_RV_BUTTON_EDIT), this);
    edit->setObjectName(QStringLiteral("210"));
    auto* browse = new QPushButton(UiText(fields_.browseButton), this);
    browse->setObjectName(QStringLiteral("209"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(edit);
    buttons->addWidget(browse);
    grid->addWidget(fileLabel, 3, 0, 1, 2);
    grid->addWidget(pathEdit_, 4, 0, 1, 2);
    grid->addLayout(buttons, 5, 0, 1, 2);
    setTabOrder(findChild<QPlainTextEdit*>(QStringLiteral("217")), pathEdit_);
    setTabOrder(pathEdit_, edit);
    setTabOrder(edit, browse);
    MarkModifiedOnEdit(pathEdit_);
    // Without arguments the edit is not created, which is why the methods below test the pointer
    // before they use it.
    if (fields_.arguments) {
        auto* argumentsLabel = new QLabel(UiText(IDS_RV_LABEL_ARGUMENTS), this);
        argumentsEdit_ = new QLineEdit(this);
        argumentsEdit_->setObjectName(QStringLiteral("251"));
        argumentsLabel->setBuddy(argumentsEdit_);
        grid->addWidget(argumentsLabel, 6, 0, 1, 2);
        grid->addWidget(argumentsEdit_, 7, 0, 1, 2);
        setTabOrder(browse, argumentsEdit_);
        MarkModifiedOnEdit(argumentsEdit_);
    }
    // The row after the last one takes the spare height and keeps the controls together at the
    // top.
    grid->setRowStretch(grid->rowCount(), 1);
    connect(browse, &QPushButton::clicked, this, [this] {
        if (OnBrowseScriptFile(this, pathEdit_, UiText(fields_.filter))) SetModified(true);
    });
    connect(edit, &QPushButton::clicked, this, [this] { OnEditScriptFile(this, pathEdit_, fields_.check); });
}

void CScriptFileGeneralPage::FieldsToControls()
{
    CActionGeneralPage::FieldsToControls();
    pathEdit_->setText(ToQString(path));
    if (argumentsEdit_) argumentsEdit_->setText(ToQString(arguments));
}

void CScriptFileGeneralPage::ControlsToFields()
{
    CActionGeneralPage::ControlsToFields();
    path = ToBstr(pathEdit_->text());
    if (argumentsEdit_) arguments = ToBstr(argumentsEdit_->text());
}

// ---- the return-value page

CReturnValueGeneralPage::CReturnValueGeneralPage(CStateInterface* state, std::int32_t real, const QImage& icon,
                                                 int dialogId)
    : CSimpleTransitionGeneralPage(state, real, 0, icon, dialogId)
{
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* row = new QHBoxLayout;
    auto* caption = new QLabel(UiText(IDS_RV_LABEL_RETURN_VALUE), this);
    spin_ = new CSpinEdit(this, QStringLiteral("251"), 5, 65535, 0);
    caption->setBuddy(spin_->Edit());
    row->addWidget(caption);
    row->addWidget(spin_);
    row->addStretch();
    grid->addLayout(row, 5, 0, 1, 3);
    setTabOrder(findChild<QPlainTextEdit*>(QStringLiteral("217")), spin_->Edit());
    connect(spin_, &CSpinEdit::Changed, this, [this] {
        // Values set while the page is being filled are not edits: they must neither rename the
        // transition nor mark the page as modified.
        if (!initialised_) return;
        UpdateReturnValueInDisplayName();
        SetModified(true);
    });
}

void CReturnValueGeneralPage::InitPage()
{
    CSimpleTransitionGeneralPage::InitPage();
    // Set only after the base has finished its own set-up, which opens the way for the handler in
    // the constructor.
    initialised_ = true;
}

void CReturnValueGeneralPage::FieldsToControls()
{
    CSimpleTransitionGeneralPage::FieldsToControls();
    spin_->SetValue(value);
}

void CReturnValueGeneralPage::ControlsToFields()
{
    CSimpleTransitionGeneralPage::ControlsToFields();
    int entered = 0;
    spin_->Value(&entered);
    value = entered;
}

// Checks the text as typed, not the value field, which still holds the earlier number until
// ControlsToFields runs.
bool CReturnValueGeneralPage::ValidatePage() { return ValidateNumberField(this, spin_->Edit(), 0, 65535); }

void CReturnValueGeneralPage::UpdateReturnValueInDisplayName()
{
    auto* name = findChild<QLineEdit*>(QStringLiteral("201"));
    const QString renamed = ReturnValueInDisplayName(name->text(), spin_->Edit()->text());
    // Setting a line edit's text drops its selection and undo history, so an unchanged name is not
    // written back.
    if (renamed != name->text()) name->setText(renamed);
}

} // namespace KELvo::FlowStep
