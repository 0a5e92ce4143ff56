#include "Components/Mmc/ServerConsole/Phones/EditValueDialog.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ServerConsole/Phones/DialogHelp.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Platform/Registry/Key.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace KELvo::ServerConsole {

namespace {

namespace Reg = Platform::Registry;

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }

// The four values in the order they are written; each is written only after the one before.
constexpr std::array<const char*, 4> kPlacementValues = {"CollectionValueTop", "CollectionValueBottom",
                                                         "CollectionValueLeft", "CollectionValueRight"};

} // namespace

CEditValueDialog::CEditValueDialog(const std::u16string& caption, std::u16string secondText, IParamGridSource* source,
                                   IGridEnumParam* selector, bool showDefaults, QWidget* parent)
    : QDialog(parent), secondText_(std::move(secondText)), source_(source), selector_param_(selector),
      selector_(new QComboBox(this)), grid_(new CListCtrlGroupValuesEx(source, showDefaults, this)),
      description_(new QPlainTextEdit(this))
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QString::fromStdU16String(caption));
    resize(460, 420);
    if (parent) move(parent->geometry().center() - rect().center());
    selector_->setObjectName(QString::number(kSelectorId));
    description_->setObjectName(QString::number(kDescriptionId));
    description_->setReadOnly(true);
    description_->setMaximumHeight(70);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selector_);
    layout->addWidget(grid_, 1);
    layout->addWidget(description_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(Q(IDS_OK), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addButton(Q(IDS_CANCEL), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CEditValueDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(grid_, &CListCtrlGroupValuesEx::RowSelected, this,
            [this](int row) { description_->setPlainText(QString::fromStdU16String(grid_->Description(row))); });
    grid_->Fill();
    if (grid_->topLevelItemCount() > 0) grid_->setCurrentItem(grid_->topLevelItem(0));
    FillSelector();
    connect(selector_, &QComboBox::activated, this, &CEditValueDialog::Chosen);
    selector_->setFocus();
    RestorePlacement();
    source_->ContentChanged();
    grid_->RefreshValues();
}

void CEditValueDialog::FillSelector()
{
    if (!selector_param_) return;
    selector_param_->EnumOptions([this](const std::u16string& text, int value) {
        selector_->addItem(QString::fromStdU16String(text), value);
    });
    const int current = selector_->findData(selector_param_->Get());
    selector_->setCurrentIndex(current >= 0 ? current : (selector_->count() > 0 ? 0 : -1));
}

// The selector's option values are the entries' positions, so Set takes the position.
void CEditValueDialog::Chosen(int index)
{
    if (!selector_param_ || index < 0) return;
    const int value = selector_->itemData(index).toInt();
    if (value == selector_param_->Get() || !selector_param_->Validate(value)) return;
    selector_param_->Set(index);
    grid_->Fill();
    source_->ContentChanged();
    grid_->RefreshValues();
}

void CEditValueDialog::accept()
{
    if (!grid_->Commit() || (onOk_ && !onOk_())) return;
    SavePlacement();
    QDialog::accept();
}

void CEditValueDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) return ShowDialogHelp(this, kDialogId);
    QDialog::keyPressEvent(event);
}

void CEditValueDialog::RestorePlacement()
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Open(SuiteKeyPath(kPlacementKey), key, Reg::KEY_READ) !=
        Reg::ERROR_SUCCESS)
        return;
    std::array<std::uint32_t, 4> at{};
    for (std::size_t i = 0; i < at.size(); ++i)
        if (key.QueryDword(kPlacementValues[i], at[i]) != Reg::ERROR_SUCCESS) return;
    const int top = static_cast<std::int32_t>(at[0]), bottom = static_cast<std::int32_t>(at[1]);
    const int left = static_cast<std::int32_t>(at[2]), right = static_cast<std::int32_t>(at[3]);
    if (right <= left || bottom <= top) return;
    setGeometry(left, top, right - left, bottom - top);
}

void CEditValueDialog::SavePlacement() const
{
    Reg::Key key;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(SuiteKeyPath(kPlacementKey), key) != Reg::ERROR_SUCCESS)
        return;
    const QRect at = geometry();
    const std::array<int, 4> values = {at.top(), at.top() + at.height(), at.left(), at.left() + at.width()};
    for (std::size_t i = 0; i < values.size(); ++i)
        if (key.SetDword(kPlacementValues[i], static_cast<std::uint32_t>(values[i])) != Reg::ERROR_SUCCESS) return;
}

int EditValueDialog(const std::u16string& caption, const std::u16string& secondText, IParamGridSource* source,
                    IGridEnumParam* selector, bool showDefaults, std::function<bool()> onOk)
{
    CEditValueDialog dialog(caption, secondText, source, selector, showDefaults, QApplication::activeWindow());
    dialog.SetOnOk(std::move(onOk));
    return dialog.exec();
}

} // namespace KELvo::ServerConsole
