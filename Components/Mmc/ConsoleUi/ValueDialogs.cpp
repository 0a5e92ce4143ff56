/*
 * Builds the modal windows in which a user edits a text, a choice, a list of lines, an account or
 * a collection of parameters. The constructors fill the controls from an accessor or from the
 * caller's record, and OK leads to the window's own OnOk, which stores the contents and closes
 * with the OK code. A value that cannot be stored leaves the text, choice and line windows open.
 * The shared base supplies the buttons and the F1 key, and reads numeric object names to tell the
 * help which control was meant. The collection window also keeps its place in the registry between
 * uses.
 */
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"

#include "Components/Common/Module/HelpTopics.h"
#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ConsoleUi/HelpPrompter.h"
#include "Components/Mmc/ConsoleUi/ConsoleUiStrings.h"
#include "Components/Mmc/ConsoleUi/ListCtrlGroupValues.h"
#include "Components/Mmc/ConsoleUi/ParamEntries.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Registry/Key.h"
#include "Platform/Ui/Prompter.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <array>

namespace KELvo::ConsoleUi {

namespace {

namespace Reg = Platform::Registry;

// Limits the user name and the realm as well as the password, since one lambda makes the three
// fields.
constexpr int kPasswordLength = 260;
// The rectangle's values, in the order they are written.
constexpr std::array<const char*, 4> kRectValues = {"CollectionValueTop", "CollectionValueBottom",
                                                    "CollectionValueLeft", "CollectionValueRight"};

QString ToQ(const std::u16string& s) { return QString::fromStdU16String(s); }

// The id must be a decimal number: it becomes the object name, which F1 turns back into the
// control's number for the help.
QLineEdit* ReadOnlyLine(const QString& id, const std::u16string& text, QWidget* parent)
{
    auto* edit = new QLineEdit(ToQ(text), parent);
    edit->setObjectName(id);
    edit->setReadOnly(true);
    return edit;
}

// Validates and stores value; false when the accessor refuses it or throws, so the dialog
// stays open as for a refusal: an exception must not leave the button's handler.
template <class Accessor, class Value> bool StoreValue(Accessor& accessor, const Value& value)
{
    try {
        // Validation comes first, so set is never reached with a value the accessor has refused.
        if (!accessor.validate(value)) return false;
        accessor.set(value);
        return true;
    } catch (...) {
        return false;
    }
}

// A long description scrolls inside the 80 pixels instead of stretching the dialog.
QPlainTextEdit* DescriptionBox(const std::u16string& text, QWidget* parent)
{
    auto* box = new QPlainTextEdit(ToQ(text), parent);
    box->setObjectName(QStringLiteral("205"));
    box->setReadOnly(true);
    box->setTabChangesFocus(true);
    box->setMaximumHeight(80);
    return box;
}

} // namespace

void ShowValueHelp(QWidget* owner, int dialogId, int controlId)
{
    CHelpPrompter help(owner, ConsoleUiText(IDS_HELP_CANT_OPEN));
    ShowHelpTopic(help, HelpFolder() + u"/" + Platform::Utf8ToUtf16(kValueHelpTopic),
                  Platform::Utf8ToUtf16(kValueHelpReference), dialogId, controlId);
}

CDlgValueBase::CDlgValueBase(int dialogId, QWidget* parent) : QDialog(parent), dialogId_(dialogId)
{
    setObjectName(QString::number(dialogId));
}

void CDlgValueBase::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && help_) {
        const QWidget* focused = focusWidget();
        // With the focus in control "202" the help is asked about 202. No focused control, or one
        // whose name is not a number (toInt then gives 0), asks the same as the Help button does.
        ShowValueHelp(this, dialogId_, focused ? focused->objectName().toInt() : 0);
        return;
    }
    // Other keys keep QDialog's handling; Escape there calls reject, which the base turns into
    // OnCancel. F1 comes here too when the dialog was built without help.
    QDialog::keyPressEvent(event);
}

void CDlgValueBase::AddButtons(QBoxLayout* layout, bool help)
{
    // Remembered because the flag governs F1 as well as the button; until AddButtons has run, F1
    // opens nothing.
    help_ = help;
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(ConsoleUiText(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(ConsoleUiText(IDS_CANCEL), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
    // The clicks go to the virtual handlers rather than to QDialog's accept, so the derived class
    // decides whether the dialog closes and with which code.
    connect(ok, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    if (help) {
        QPushButton* helpButton = buttons->addButton(ConsoleUiText(IDS_HELP), QDialogButtonBox::HelpRole);
        helpButton->setObjectName(QStringLiteral("9"));
        connect(helpButton, &QPushButton::clicked, this, [this] { ShowValueHelp(this, dialogId_, 0); });
    }
    layout->addWidget(buttons);
}

// ---- one text ----

CDlgStringValue2::CDlgStringValue2(std::u16string name, std::u16string description,
                                   std::unique_ptr<string_param_accessor> accessor, int maxLength, QWidget* parent)
    : CDlgValueBase(kId, parent), accessor_(std::move(accessor))
{
    setWindowTitle(ConsoleUiText(IDS_EDIT_VALUE));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(ConsoleUiText(IDS_LABEL_NAME), ReadOnlyLine(QStringLiteral("201"), name, this));
    value_ = new QLineEdit(ToQ(accessor_->get()), this);
    value_->setObjectName(QStringLiteral("202"));
    // 0 means no limit of the dialog's own while typing. A positive limit also cuts text that is
    // already in the field, as QLineEdit does when its maximum is lowered.
    if (maxLength > 0) value_->setMaxLength(maxLength);
    form->addRow(ConsoleUiText(IDS_LABEL_VALUE), value_);
    form->addRow(ConsoleUiText(IDS_LABEL_DESCRIPTION), DescriptionBox(description, this));
    layout->addLayout(form);
    AddButtons(layout, true);
    value_->setFocus();
}

void CDlgStringValue2::OnOk()
{
    // The cut applies whatever maxLength was given: of 300 characters typed, the first 255 go to
    // the accessor. The count is in UTF-16 units, so a character outside the basic plane takes
    // two.
    const std::u16string value = value_->text().left(kValueLength).toStdU16String();
    // A refused value keeps the dialog open; the accessor says why if it wants to.
    if (!StoreValue(*accessor_, value)) return;
    done(kOk);
}

// ---- one choice ----

CDlgEnumValue::CDlgEnumValue(std::u16string name, std::u16string description,
                             std::unique_ptr<enum_param_accessor> accessor, QWidget* parent)
    : CDlgValueBase(kId, parent), accessor_(std::move(accessor))
{
    setWindowTitle(ConsoleUiText(IDS_EDIT_VALUE));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(ConsoleUiText(IDS_LABEL_NAME), ReadOnlyLine(QStringLiteral("201"), name, this));
    value_ = new QComboBox(this);
    value_->setObjectName(QStringLiteral("204"));
    // The option's number travels as the item's data, so OnOk reads back a value and does not
    // depend on the order of the list.
    for (const EnumOption& option : EnumOptions(*accessor_)) value_->addItem(ToQ(option.text), option.value);
    // findData answers -1 when the current value is not among the options; the box then shows no
    // choice, and OnOk does nothing until the user picks one.
    value_->setCurrentIndex(value_->findData(accessor_->get()));
    form->addRow(ConsoleUiText(IDS_LABEL_VALUE), value_);
    form->addRow(ConsoleUiText(IDS_LABEL_DESCRIPTION), DescriptionBox(description, this));
    layout->addLayout(form);
    AddButtons(layout, true);
    value_->setFocus();
}

void CDlgEnumValue::OnOk()
{
    if (value_->currentIndex() < 0) return;
    if (!StoreValue(*accessor_, value_->currentData().toInt())) return;
    done(kOk);
}

// ---- a collection ----

CDlgCollectionValue::CDlgCollectionValue(std::u16string title, std::u16string text,
                                         std::unique_ptr<collection_param_accessor> accessor, QWidget* parent)
    : CDlgValueBase(kId, parent), text_(std::move(text))
{
    setWindowTitle(ToQ(title));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    // The frame marks where the grid goes; the grid takes its place.
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("219"));
    layout->addWidget(frame, 1);
    grid_ = new CListCtrlGroupValues(std::move(accessor), this);
    grid_->setObjectName(QStringLiteral("5002"));
    // replaceWidget hands back the layout item that held the frame, and the caller must delete it.
    // The frame itself is not deleted with it: it stays a child of the dialog, which is why it is
    // hidden next and freed with the dialog.
    delete layout->replaceWidget(frame, grid_);
    frame->hide();
    description_ = DescriptionBox(std::u16string(), this);
    layout->addWidget(description_);
    AddButtons(layout, true);
    resize(420, 360);
    grid_->Fill();
    connect(grid_, &CListCtrlGroupValues::RowSelected, this,
            [this](int row) { description_->setPlainText(ToQ(grid_->Description(row))); });
    // The editors' reports are the grid's business.
    connect(grid_, &CListCtrlGroupValues::EditorFinished, this, [](quint32) {});
    // Done after RowSelected is connected, so that a report of this first selection reaches the
    // description box. An empty grid has no row to select and leaves the description blank.
    if (grid_->topLevelItemCount() > 0) grid_->setCurrentItem(grid_->topLevelItem(0));
    grid_->setFocus();
}

void CDlgCollectionValue::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Placing happens on the first show alone; a dialog that is hidden and shown again stays where
    // the user moved it.
    if (placed_) return;
    placed_ = true;
    grid_->SetColumnShares();
    // Centred on the parent (the screen without one), then where the user left it last.
    const QRect over = parentWidget() ? parentWidget()->window()->frameGeometry()
                       : screen()     ? screen()->availableGeometry()
                                      : QRect();
    // A parent frame of 1000 by 800 at (0, 0) has its centre at (499, 399) and a 420 by 360 dialog
    // has its own at (209, 179), so the dialog moves to (290, 220).
    if (over.isValid()) move(over.center() - rect().center());
    Reg::Key key;
    // Without a stored key, as before the first save, the centred place stands.
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(kCollectionRectKey, key, Reg::KEY_READ) != Reg::ERROR_SUCCESS)
        return;
    std::array<std::uint32_t, 4> values{};
    // All four values or none: one that cannot be read leaves the dialog centred at its default
    // size.
    for (std::size_t i = 0; i < kRectValues.size(); ++i)
        if (key.QueryDword(kRectValues[i], values[i]) != Reg::ERROR_SUCCESS) return;
    // The registry holds unsigned numbers, but a window on a screen left of or above the main one
    // has negative coordinates. A left edge of -8 is stored as 0xFFFFFFF8 and the cast brings back
    // -8.
    const auto top = static_cast<std::int32_t>(values[0]), bottom = static_cast<std::int32_t>(values[1]);
    const auto left = static_cast<std::int32_t>(values[2]), right = static_cast<std::int32_t>(values[3]);
    // An empty or inverted rectangle would give a window without a usable size, so it is ignored.
    if (right <= left || bottom <= top) return;
    // The stored rectangle is the window's; the frame around the client area stays as it is.
    const QRect frameRect = frameGeometry(), client = geometry();
    // Stored right and bottom lie one past the last pixel, while QRect's corners are inclusive:
    // 100 to 520 becomes 100 to 519, 420 wide. setGeometry speaks of the client area, so the
    // frame's borders are taken off; with 8 pixels at either side the client runs from 108 to 511.
    setGeometry(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))
                    .adjusted(client.left() - frameRect.left(), client.top() - frameRect.top(),
                              client.right() - frameRect.right(), client.bottom() - frameRect.bottom()));
}

void CDlgCollectionValue::OnOk()
{
    bool passed = false;
    try {
        // False means the grid did not accept its contents, and the dialog stays open. The
        // rectangle is saved after either answer, and done only hides the window, so its geometry
        // can still be read then.
        passed = grid_->Commit();
    } catch (...) {
        // The record could not take a value: the dialog ends, its rectangle unsaved.
        done(kOk);
        return;
    }
    if (passed) done(kOk);
    SaveRect();
}

void CDlgCollectionValue::SaveRect()
{
    Reg::Key key;
    // Create rather than Open, since the key need not exist yet. A failure ends the save quietly
    // and has no effect on the dialog's result.
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kCollectionRectKey, key, Reg::KEY_READ | Reg::KEY_WRITE) !=
        Reg::ERROR_SUCCESS)
        return;
    const QRect r = frameGeometry();
    // The order must match kRectValues, which showEvent reads by the same indexes. The 1 is added
    // because QRect's bottom and right are the last pixels inside: a frame 420 wide at 100 has
    // right() 519 and is stored as 520.
    const std::array<int, 4> values = {r.top(), r.bottom() + 1, r.left(), r.right() + 1};
    for (std::size_t i = 0; i < kRectValues.size(); ++i)
        if (key.SetDword(kRectValues[i], static_cast<std::uint32_t>(values[i])) != Reg::ERROR_SUCCESS) return;
}

// ---- lines ----

CDlgMultistring::CDlgMultistring(multistring_param_accessor* accessor, QWidget* parent)
    : CDlgValueBase(kId, parent), accessor_(accessor)
{
    setWindowTitle(ConsoleUiText(IDS_EDIT_VALUE));
    auto* layout = new QVBoxLayout(this);
    value_ = new QPlainTextEdit(this);
    value_->setObjectName(QStringLiteral("220"));
    // The accessor keeps the lines in one string parted by bars: "a|b" is shown as two lines. A
    // bar typed by the user therefore also parts lines the next time.
    value_->setPlainText(ToQ(accessor_->get()).replace(QLatin1Char('|'), QLatin1Char('\n')));
    layout->addWidget(value_);
    AddButtons(layout, false);
    value_->setFocus();
}

void CDlgMultistring::OnOk()
{
    QString text = value_->toPlainText();
    // The pair goes first, so that a line end of two characters becomes one bar and leaves no
    // stray carriage return.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("|")).replace(QLatin1Char('\n'), QLatin1Char('|'));
    // Blank lines at either end are dropped and those between stay: "|a||b|" is stored as "a||b".
    // When there is nothing but bars, first meets last and an empty text is stored.
    qsizetype first = 0, last = text.size();
    while (first < last && text[first] == QLatin1Char('|')) ++first;
    while (last > first && text[last - 1] == QLatin1Char('|')) --last;
    try {
        // No validate call comes before this one, so an exception is the sole form of refusal. The
        // accessor is the caller's and must outlive the dialog.
        accessor_->set(text.mid(first, last - first).toStdU16String());
    } catch (...) {
        return; // as StoreValue: the dialog stays open with nothing stored
    }
    done(kOk);
}

// ---- an account ----

CDlgPassword::CDlgPassword(account* value, QWidget* parent) : CDlgValueBase(kId, parent), account_(value)
{
    setWindowTitle(ConsoleUiText(IDS_AUTHENTICATION_PARAMETERS));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto line = [this, form](const char* id, unsigned label, const std::string& text) {
        auto* edit = new QLineEdit(QString::fromStdString(text), this);
        edit->setObjectName(QLatin1String(id));
        edit->setMaxLength(kPasswordLength);
        form->addRow(ConsoleUiText(label), edit);
        return edit;
    };
    user_ = line("218", IDS_LABEL_USER_NAME, account_->user);
    realm_ = line("222", IDS_LABEL_REALM, account_->realm);
    password_ = line("223", IDS_LABEL_PASSWORD, account_->password);
    // Masks what is drawn; text() still gives the real characters, which OnOk relies on.
    password_->setEchoMode(QLineEdit::Password);
    layout->addLayout(form);
    AddButtons(layout, true);
    user_->setFocus();
}

void CDlgPassword::OnOk()
{
    // The caller's record is first touched here, so Cancel leaves it as it was. The dialog keeps
    // just a pointer, and the record must live until it closes. The three texts are taken as
    // typed, empty ones included.
    account_->user = user_->text().toStdString();
    account_->realm = realm_->text().toStdString();
    account_->password = password_->text().toStdString();
    done(kOk);
}

} // namespace KELvo::ConsoleUi
