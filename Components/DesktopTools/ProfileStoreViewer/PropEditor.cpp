/*
 * Edits one property value as text under a chosen type. The caller runs Init, shows the dialog and
 * takes outVal only if isOK is set. Choosing a type rewrites the text in that type's form, and
 * Save converts it again, since the user may have typed in between. Option buttons, captions and
 * type texts all use the numbers of ValueType as their index.
 */
#include "Components/DesktopTools/ProfileStoreViewer/PropEditor.h"

#include "Components/DesktopTools/ProfileStoreViewer/ProfileStrings.h"
#include "Components/DesktopTools/ProfileStoreViewer/ProfileText.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Ui/Prompter.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace KELvo::ProfileStoreViewer {

namespace {

// Both tables have to keep the order of ValueType, 0 to 2: Integer, 1, takes IDS_LONG_PROPERTY and
// IDS_TYPE_INTEGER.
constexpr unsigned kCaptions[] = {IDS_STRING_PROPERTY, IDS_LONG_PROPERTY, IDS_BOOLEAN_PROPERTY};
constexpr unsigned kTypeTexts[] = {IDS_TYPE_STRING, IDS_TYPE_INTEGER, IDS_TYPE_BOOLEAN};

} // namespace

CPropEditor::CPropEditor(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("dlgPropEditor"));
    setWindowTitle(Text(IDS_STRING_PROPERTY));
    txtName = new QLineEdit(this);
    txtName->setObjectName(QStringLiteral("txtName"));
    txtName->setEnabled(false);
    txtValue = new QPlainTextEdit(this);
    txtValue->setObjectName(QStringLiteral("txtValue"));
    txtValue->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* frame = new QGroupBox(Text(IDS_TYPE), this);
    frame->setObjectName(QStringLiteral("frameType"));
    auto* options = new QHBoxLayout(frame);
    for (int i = 0; i < 3; ++i) {
        optType[i] = new QRadioButton(Text(kTypeTexts[i]), frame);
        optType[i]->setObjectName(QStringLiteral("optType%1").arg(i));
        options->addWidget(optType[i]);
        // clicked does not fire for setChecked, so Init has to call TypeChosen itself.
        connect(optType[i], &QRadioButton::clicked, this, [this, i] { TypeChosen(static_cast<ValueType>(i)); });
    }
    cmdOK = new QPushButton(Text(IDS_SAVE), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setEnabled(false);
    // With autoDefault off, Save does not take Enter over from Cancel, the default button.
    cmdOK->setAutoDefault(false);
    CancelButton = new QPushButton(Text(IDS_CANCEL), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &CPropEditor::Save);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(txtValue, &QPlainTextEdit::textChanged, this, [this] { cmdOK->setEnabled(true); });
    auto* fields = new QFormLayout;
    fields->addRow(Text(IDS_NAME), txtName);
    fields->addRow(Text(IDS_VALUE), txtValue);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(frame);
    layout->addLayout(buttons);
}

void CPropEditor::Init(const QString& name, const Platform::Variant& value)
{
    // Filled before TypeChosen runs, which converts whatever the field holds.
    txtValue->setPlainText(QString::fromStdU16String(ValueText(value)));
    txtName->setText(name);
    const ValueType type = TypeOf(value);
    optType[static_cast<int>(type)]->setChecked(true);
    TypeChosen(type);
    // Filling the text and TypeChosen both enable Save, so this has to come last.
    cmdOK->setEnabled(false);
}

void CPropEditor::TypeChosen(ValueType type)
{
    type_ = type;
    const auto converted = ConvertText(txtValue->toPlainText().toStdU16String(), type);
    // The text that failed to convert is lost: "12a" under Integer empties the field, and going
    // back to String does not restore it.
    const QString text = converted ? QString::fromStdU16String(*converted) : QString();
    // setPlainText resets the cursor and the undo history, so a text that is already in form is
    // left alone.
    if (text != txtValue->toPlainText()) txtValue->setPlainText(text);
    setWindowTitle(Text(kCaptions[static_cast<int>(type)]));
    cmdOK->setEnabled(true);
}

void CPropEditor::Save()
{
    try {
        outVal = ValueOf(txtValue->toPlainText().toStdU16String(), type_);
    } catch (const Platform::ComError& error) {
        Platform::Ui::Prompter().ShowMessage(this, ErrorText(error), AppTitle(), Platform::Ui::MessageIcon::Stop);
        // The dialog stays open with isOK unchanged, so the text can be corrected.
        return;
    }
    isOK = true;
    accept();
}

} // namespace KELvo::ProfileStoreViewer
