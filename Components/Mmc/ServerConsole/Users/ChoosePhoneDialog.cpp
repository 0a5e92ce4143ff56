#include "Components/Mmc/ServerConsole/Users/ChoosePhoneDialog.h"

#include "Components/Common/Module/RegistryHelpers.h"
#include "Components/Mmc/ConsoleUi/ConsoleUiImages.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"
#include "Components/Mmc/ServerConsole/Users/Roaming.h"
#include "Platform/Registry/Key.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSizeGrip>
#include <QTreeWidget>

namespace KELvo::ServerConsole {

namespace {

namespace Reg = Platform::Registry;
using ConsoleUi::CAnchorLayout;

QString Q(unsigned id) { return QString::fromStdU16String(Text(id)); }
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The size grip keeps to the bottom-right corner, the list stretches with the window, OK and
// Cancel keep their size at the bottom right.
constexpr CAnchorLayout::EdgeRule kLeft{CAnchorLayout::kOffset, 0, CAnchorLayout::kLeft};
constexpr CAnchorLayout::EdgeRule kTop{CAnchorLayout::kOffset, 0, CAnchorLayout::kTop};
constexpr CAnchorLayout::EdgeRule kRight{CAnchorLayout::kOffset, 0, CAnchorLayout::kRight};
constexpr CAnchorLayout::EdgeRule kBottom{CAnchorLayout::kOffset, 0, CAnchorLayout::kBottom};
constexpr CAnchorLayout::EdgeRule kWidth{CAnchorLayout::kKeepWidth, 0, 0};
constexpr CAnchorLayout::EdgeRule kHeight{CAnchorLayout::kKeepHeight, 0, 0};
constexpr CAnchorLayout::Rule kRules[] = {
    {CChoosePhoneDialog::kGripId, kRight, kBottom, kRight, kBottom, true},
    {CChoosePhoneDialog::kListId, kLeft, kTop, kRight, kBottom},
    {1, kRight, kBottom, kWidth, kHeight},
    {2, kRight, kBottom, kWidth, kHeight},
};

bool PlacementKey(Reg::REGSAM access, Reg::Key& key)
{
    const auto root = Reg::Key::Root(Reg::RootKey::CurrentUser);
    const std::string path = SuiteKeyPath("MainSnapIn");
    return (access & Reg::KEY_WRITE ? root.Create(path, key, access) : root.Open(path, key, access)) == Reg::ERROR_SUCCESS;
}

} // namespace

CChoosePhoneDialog::CChoosePhoneDialog(const std::vector<PhoneRow>& rows, QWidget* parent)
    : QDialog(parent), list_(new QTreeWidget(this)), ok_(new QPushButton(Q(IDS_OK), this))
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(Q(IDS_SELECT_PHONE_TITLE));
    resize(400, 240);
    list_->setObjectName(QString::number(kListId));
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({Q(IDS_PHONE_NUMBER), Q(IDS_REGISTERED_USERS), Q(IDS_WORKSTATIONS)});
    list_->setColumnWidth(0, 80);
    list_->setColumnWidth(1, 120);
    list_->setColumnWidth(2, 160);
    list_->setGeometry(8, 8, 384, 192);
    // Each row shows the phone picture (image 6) of the snap-in's strip.
    const std::vector<QPixmap> images = ConsoleUi::CreateSmallImageList(QStringLiteral(":/ServerConsole/ServerConsole16.png"),
                                                                        std::nullopt, 16, 16);
    const QIcon phone = images.size() > 6 ? QIcon(images[6]) : QIcon();
    for (const PhoneRow& row : rows)
        (new QTreeWidgetItem(list_, {Q(row.address), Q(row.users), Q(row.workstations)}))->setIcon(0, phone);
    list_->setSortingEnabled(true);
    list_->sortByColumn(0, Qt::AscendingOrder);
    for (int column = 0; column < 3; ++column) list_->resizeColumnToContents(column);

    auto* cancel = new QPushButton(Q(IDS_CANCEL), this);
    ok_->setObjectName(QStringLiteral("1"));
    cancel->setObjectName(QStringLiteral("2"));
    ok_->setGeometry(232, 208, 75, 24);
    cancel->setGeometry(317, 208, 75, 24);
    ok_->setDefault(true);
    ok_->setEnabled(false);
    auto* grip = new QSizeGrip(this);
    grip->setObjectName(QString::number(kGripId));
    grip->setGeometry(384, 232, 16, 8);

    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout_.SetUp(this, std::nullopt, kRules);
}

void CChoosePhoneDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (placed_) return;
    placed_ = true;
    Reg::Key key;
    std::vector<std::uint8_t> bytes;
    if (!PlacementKey(Reg::KEY_READ, key) || key.QueryBinary(kPlacementValue, bytes) != Reg::ERROR_SUCCESS) return;
    if (const auto placement = DecodePlacement(bytes))
        setGeometry(placement->left, placement->top, placement->right - placement->left,
                    placement->bottom - placement->top);
}

void CChoosePhoneDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layout_.Layout();
}

void CChoosePhoneDialog::accept()
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    chosen_.clear();
    if (!selected.isEmpty()) {
        chosen_ = selected.front()->text(0).toStdU16String();
        const QRect at = geometry();
        WindowPlacement placement;
        placement.left = at.left();
        placement.top = at.top();
        placement.right = at.left() + at.width();
        placement.bottom = at.top() + at.height();
        Reg::Key key;
        if (PlacementKey(Reg::KEY_READ | Reg::KEY_WRITE, key)) {
            const auto bytes = EncodePlacement(placement);
            key.SetBinary(kPlacementValue, bytes);
        }
    }
    QDialog::accept();
}

} // namespace KELvo::ServerConsole
