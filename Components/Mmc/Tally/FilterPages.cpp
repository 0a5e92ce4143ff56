#include "Components/Mmc/Tally/FilterPages.h"

#include "Components/Mmc/ConsoleUi/SnapinItem.h"
#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/SelectionDialog.h"
#include "Components/Mmc/Tally/TallyNodes.h"
#include "Components/Mmc/Tally/TallyStrings.h"
#include "Platform/Ui/Console/PropertyNotify.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/SheetCallback.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

namespace KELvo::Tally {

using Platform::DATE;
using Platform::Ui::MessageButtons;
using Platform::Ui::MessageIcon;

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(TallyText(id)); }

QDate DateOf(DATE date)
{
    const std::optional<Platform::CalendarTime> t = Platform::CalendarFromDate(date);
    return t ? QDate(t->year, t->month, t->day) : QDate();
}
QTime TimeOf(DATE date)
{
    const std::optional<Platform::CalendarTime> t = Platform::CalendarFromDate(date);
    return t ? QTime(t->hour, t->minute, t->second) : QTime(0, 0);
}
// The picker pair as one date: the day of the one, the time of day of the other.
std::optional<DATE> DateFrom(const QDate& day, const QTime& time)
{
    Platform::CalendarTime t;
    t.year = day.year(), t.month = day.month(), t.day = day.day();
    t.hour = time.hour(), t.minute = time.minute(), t.second = time.second();
    std::optional<DATE> d = Platform::DateFromCalendar(t);
    if (d && time.msec()) *d += time.msec() / (Platform::kSecondsPerDay * 1000.0);
    return d;
}

template <class W>
W* Named(W* widget, int id)
{
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

// ---- The notification handle

CNotifyHandle::~CNotifyHandle()
{
    if (handle_) Platform::Ui::MMCFreeNotifyHandle(handle_);
}

void CNotifyHandle::SendPropertyChange(CFilterNode* node) const
{
    if (!handle_) {
        node->PropertiesApplied();
        return;
    }
    // The record lives until the snap-in has run the change; it is let go once control is
    // back in the event loop, not from inside its own completion.
    auto* record = new CPropertyChangeRecord;
    record->item = node;
    record->completed = [record] { QMetaObject::invokeMethod(qApp, [record] { delete record; }, Qt::QueuedConnection); };
    if (Platform::FAILED(Platform::Ui::MMCPropertyChangeNotify(handle_, reinterpret_cast<Platform::Ui::LPARAM>(record)))) delete record;
}

// ---- The duration up-down

CDurationUpDown::CDurationUpDown(QLineEdit* buddy, QWidget* parent) : QAbstractSpinBox(parent), buddy_(buddy)
{
    // Only the arrows show: the number is the buddy's.
    lineEdit()->setReadOnly(true);
    setFixedWidth(18);
    setButtonSymbols(UpDownArrows);
    setFocusPolicy(Qt::NoFocus);
}

void CDurationUpDown::stepBy(int steps)
{
    const std::int32_t value =
        std::clamp(DurationFromText(buddy_->text().toStdU16String()) + steps, kDurationMin, kDurationMax);
    buddy_->setText(QString::number(value));
}

// ---- General

CCallsGeneralPropPage::CCallsGeneralPropPage(CFilterNode* node, std::shared_ptr<CNotifyHandle> handle, bool newFilter,
                                             LocalClock now)
    : node_(node), handle_(std::move(handle)), newFilter_(newFilter), now_(std::move(now))
{
    setWindowTitle(Q(IDS_PAGE_GENERAL));
    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    auto* nameLabel = new QLabel(Q(IDS_DISPLAY_NAME));
    name_ = Named(new QLineEdit, 208);
    nameLabel->setBuddy(name_);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(name_);
    layout->addLayout(nameRow);

    auto* interval = new QGroupBox(Q(IDS_TIME_INTERVAL));
    auto* grid = new QGridLayout(interval);
    intervals_ = new QButtonGroup(this);
    const struct {
        int id;
        std::int32_t interval;
        unsigned text;
    } radios[] = {{509, kAllCalls, IDS_INTERVAL_ALL}, {512, kToday, IDS_INTERVAL_TODAY}, {510, kThisWeek, IDS_INTERVAL_WEEK},
                  {513, kThisMonth, IDS_INTERVAL_MONTH}, {514, kPeriod, IDS_INTERVAL_PERIOD}};
    int row = 0;
    for (const auto& r : radios) {
        auto* radio = Named(new QRadioButton(Q(r.text)), r.id);
        intervals_->addButton(radio, r.interval);
        grid->addWidget(radio, row++, 0);
    }
    fromDate_ = Named(new QDateEdit, 202);
    fromTime_ = Named(new QTimeEdit, 204);
    toDate_ = Named(new QDateEdit, 203);
    toTime_ = Named(new QTimeEdit, 205);
    for (QDateEdit* d : {fromDate_, toDate_}) d->setCalendarPopup(true);
    for (QTimeEdit* t : {fromTime_, toTime_}) t->setDisplayFormat("HH:mm:ss");
    auto* fromLabel = new QLabel(Q(IDS_FROM));
    fromLabel->setBuddy(fromDate_);
    auto* toLabel = new QLabel(Q(IDS_TO));
    toLabel->setBuddy(toDate_);
    grid->addWidget(fromLabel, 3, 1);
    grid->addWidget(fromDate_, 3, 2);
    grid->addWidget(fromTime_, 3, 3);
    grid->addWidget(toLabel, 4, 1);
    grid->addWidget(toDate_, 4, 2);
    grid->addWidget(toTime_, 4, 3);
    layout->addWidget(interval);

    auto* duration = new QGroupBox(Q(IDS_DURATION_SECONDS));
    auto* durations = new QHBoxLayout(duration);
    ed_ = Named(new QCheckBox(Q(IDS_FROM)), 505);
    duration_ = Named(new QLineEdit, 503);
    durationUpDown_ = Named(new CDurationUpDown(duration_, this), 504);
    edMax_ = Named(new QCheckBox(Q(IDS_TO)), 506);
    durationMax_ = Named(new QLineEdit, 507);
    durationMaxUpDown_ = Named(new CDurationUpDown(durationMax_, this), 508);
    for (QWidget* w : std::initializer_list<QWidget*>{ed_, duration_, durationUpDown_, edMax_, durationMax_, durationMaxUpDown_})
        durations->addWidget(w);
    durations->addStretch();
    layout->addWidget(duration);
    layout->addStretch();

    // The template's tab order.
    QWidget* order[] = {name_, intervals_->button(kAllCalls), intervals_->button(kToday), intervals_->button(kThisWeek),
                        intervals_->button(kThisMonth), intervals_->button(kPeriod), fromDate_, fromTime_, toDate_, toTime_,
                        ed_, duration_, edMax_, durationMax_};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    EnablePickers(false);
    Initialise();

    connect(name_, &QLineEdit::textChanged, this, [this] { SetModified(true); });
    connect(duration_, &QLineEdit::textChanged, this, [this] { SetModified(true); });
    connect(durationMax_, &QLineEdit::textChanged, this, [this] { SetModified(true); });
    for (QDateTimeEdit* picker : std::initializer_list<QDateTimeEdit*>{fromDate_, fromTime_, toDate_, toTime_})
        connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this] { SetModified(true); });
    connect(intervals_, &QButtonGroup::idClicked, this, [this](int id) { OnIntervalClicked(id); });
    connect(ed_, &QCheckBox::clicked, this, [this](bool on) {
        SetModified(true);
        duration_->setEnabled(on);
        durationUpDown_->setEnabled(on);
    });
    connect(edMax_, &QCheckBox::clicked, this, [this](bool on) {
        SetModified(true);
        durationMax_->setEnabled(on);
        durationMaxUpDown_->setEnabled(on);
    });
    // Filling the name and the duration boxes counts as a change: OK always applies the
    // page, and so always completes a new filter.
    SetModified(true);
}

void CCallsGeneralPropPage::Initialise()
{
    const FilterSettings& s = node_->Settings();
    name_->setText(QString::fromStdU16String(node_->GetDisplayName()));
    if (QAbstractButton* radio = intervals_->button(s.Interval)) radio->setChecked(true);
    if (s.Interval == kPeriod) {
        EnablePickers(true);
        fromDate_->setDate(DateOf(s.Begin));
        fromTime_->setTime(TimeOf(s.Begin));
        toDate_->setDate(DateOf(s.End));
        toTime_->setTime(TimeOf(s.End));
    } else {
        FillRange(s.Interval);
    }
    duration_->setMaxLength(static_cast<int>(kDurationWidth));
    durationMax_->setMaxLength(static_cast<int>(kDurationWidth));
    duration_->setText(QString::number(s.Duration));
    durationMax_->setText(QString::number(s.DurationMax));
    ed_->setChecked(s.ED);
    duration_->setEnabled(s.ED);
    durationUpDown_->setEnabled(s.ED);
    edMax_->setChecked(s.EDMax);
    durationMax_->setEnabled(s.EDMax);
    durationMaxUpDown_->setEnabled(s.EDMax);
}

void CCallsGeneralPropPage::EnablePickers(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{fromDate_, fromTime_, toDate_, toTime_}) w->setEnabled(enable);
}

void CCallsGeneralPropPage::FillRange(std::int32_t interval)
{
    const std::optional<PickerRange> range = IntervalRange(interval, now_());
    if (!range) return;
    fromDate_->setDate(DateOf(range->from));
    fromTime_->setTime(TimeOf(range->from));
    toDate_->setDate(DateOf(range->to));
    toTime_->setTime(TimeOf(range->to));
}

void CCallsGeneralPropPage::OnIntervalClicked(int interval)
{
    SetModified(true);
    EnablePickers(interval == kPeriod);
    if (interval != kPeriod) FillRange(interval);
}

std::int32_t CCallsGeneralPropPage::CheckedInterval() const
{
    return intervals_->checkedId() < 0 ? -1 : intervals_->checkedId();
}

DATE CCallsGeneralPropPage::From() const { return DateFrom(fromDate_->date(), fromTime_->time()).value_or(0); }
DATE CCallsGeneralPropPage::To() const { return DateFrom(toDate_->date(), toTime_->time()).value_or(0); }

bool CCallsGeneralPropPage::OnApply()
{
    if (!IsModified()) return true;
    const std::u16string duration = duration_->text().toStdU16String();
    const std::u16string durationMax = durationMax_->text().toStdU16String();
    const GeneralPageValues values{CheckedInterval(), From(), To(), ed_->isChecked(), edMax_->isChecked(), duration, durationMax};
    if (const unsigned message = ValidateGeneralPage(values)) {
        Platform::Ui::Prompter().ShowMessage(this, Q(message), Q(IDS_FILTER_SETTINGS), MessageIcon::Stop, MessageButtons::Ok,
                                             Platform::Ui::DefaultButton::First);
        return false;
    }
    FilterSettings& s = node_->Settings();
    s.ED = ed_->isChecked();
    s.EDMax = edMax_->isChecked();
    s.Duration = DurationFromText(duration);
    s.DurationMax = DurationFromText(durationMax);
    if (const std::optional<DATE> from = DateFrom(fromDate_->date(), fromTime_->time())) s.Begin = *from;
    if (const std::optional<DATE> to = DateFrom(toDate_->date(), toTime_->time())) s.End = *to;
    node_->SetName(name_->text().toStdU16String());
    if (CheckedInterval() >= 0) s.Interval = CheckedInterval();
    if (newFilter_) {
        newFilter_ = false;
        node_->CompleteNewFilter(true);
    }
    SetModified(false);
    handle_->SendPropertyChange(node_);
    return true;
}

void CCallsGeneralPropPage::OnReset()
{
    if (!newFilter_) return;
    newFilter_ = false;
    node_->CompleteNewFilter(false);
}

void CCallsGeneralPropPage::OnHelp(QWidget*) { node_->OnContextHelp(); }

// ---- Parties and Numbers

ListPageKind PartiesPageKind()
{
    return {ListPage::Parties, 209, 250, IDS_PAGE_PARTIES, IDS_SELECT_PARTIES, IDS_PARTY_NAME, IDS_PARTY_NUMBER,
            &FilterSettings::User, &FilterSettings::User2, &FilterSettings::UDir, &SharedItemLists::parties,
            ":/Tally/images/Party16.png"};
}

ListPageKind NumbersPageKind()
{
    return {ListPage::Numbers, 251, 252, IDS_PAGE_NUMBERS, IDS_SELECT_NUMBERS, IDS_NUMBER, IDS_DESCRIPTION,
            &FilterSettings::Number, &FilterSettings::Number2, &FilterSettings::NDir, &SharedItemLists::numbers,
            ":/Tally/images/Number16.png"};
}

namespace {

// The first column takes six tenths of a list's width.
constexpr double kFirstColumnShare = 0.6;

} // namespace

CCommonPropPage::CCommonPropPage(const ListPageKind& kind, CFilterNode* node, std::shared_ptr<CNotifyHandle> handle)
    : kind_(kind), node_(node), handle_(std::move(handle))
{
    setWindowTitle(Q(kind.titleId));
    auto* layout = new QGridLayout(this);
    auto makeSide = [&](Side& side, int listId, int addId, int removeId, int captionId, unsigned addText,
                        unsigned removeText, int column) {
        side.caption = Named(new QLabel, captionId);
        side.list = Named(new QTreeWidget, listId);
        side.list->setColumnCount(2);
        side.list->setHeaderLabels({Q(kind.firstHeader), Q(kind.secondHeader)});
        side.list->setRootIsDecorated(false);
        side.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        side.list->setSortingEnabled(true);
        side.list->sortByColumn(0, Qt::AscendingOrder);
        side.list->header()->setSectionsClickable(false);
        side.caption->setBuddy(side.list);
        side.add = Named(new QPushButton(Q(addText)), addId);
        side.remove = Named(new QPushButton(Q(removeText)), removeId);
        side.remove->setEnabled(false);
        layout->addWidget(side.caption, 0, column, 1, 2);
        layout->addWidget(side.list, 1, column, 1, 2);
        layout->addWidget(side.add, 2, column);
        layout->addWidget(side.remove, 2, column + 1);
    };
    makeSide(one_, kind.listOneId, 211, 212, 213, IDS_ADD_ONE, IDS_REMOVE_ONE, 0);
    makeSide(two_, kind.listTwoId, 214, 215, 249, IDS_ADD_TWO, IDS_REMOVE_TWO, 2);
    direction_ = Named(new QCheckBox(Q(IDS_CONSIDER_DIRECTION)), 248);
    inverse_ = Named(new QCheckBox(Q(IDS_INVERSE_DIRECTION)), 254);
    layout->addWidget(direction_, 3, 0, 1, 4);
    layout->addWidget(inverse_, 4, 0, 1, 4);
    QWidget* order[] = {one_.list, one_.add, one_.remove, two_.list, two_.add, two_.remove, direction_, inverse_};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    const FilterSettings& s = node_->Settings();
    direction_->setChecked(s.*kind.direction);
    inverse_->setEnabled(s.*kind.direction);
    SetCaptions();
    for (Side* side : {&one_, &two_}) {
        side->working = side == &one_ ? s.*kind.one : s.*kind.two;
        for (const FilterItem& item : side->working) AddRow(*side, item);
        side->list->setColumnWidth(0, static_cast<int>(kFirstColumnShare * side->list->viewport()->width()));
        connect(side->list, &QTreeWidget::itemSelectionChanged, this,
                [side] { side->remove->setEnabled(!side->list->selectedItems().isEmpty()); });
        connect(side->add, &QPushButton::clicked, this, [this, side] { Add(*side); });
        connect(side->remove, &QPushButton::clicked, this, [this, side] { Remove(*side); });
    }
    connect(direction_, &QCheckBox::clicked, this, [this](bool on) {
        // The flag is the node's at once, not at Apply.
        node_->Settings().*kind_.direction = on;
        inverse_->setEnabled(on);
        SetCaptions();
        SetModified(true);
    });
    connect(inverse_, &QCheckBox::clicked, this, [this] {
        SetCaptions();
        SetModified(true);
    });
}

void CCommonPropPage::SetCaptions()
{
    const ListCaptions ids = ListCaptionIds(kind_.page, direction_->isChecked(), inverse_->isChecked());
    one_.caption->setText(Q(ids.one));
    two_.caption->setText(Q(ids.two));
}

void CCommonPropPage::AddRow(Side& side, const FilterItem& item)
{
    auto* row = new QTreeWidgetItem({QString::fromStdU16String(item.DispName), QString::fromStdU16String(item.DialAddress)});
    row->setIcon(0, QIcon(kind_.image));
    side.list->addTopLevelItem(row);
}

void CCommonPropPage::Add(Side& side)
{
    static const ItemList none;
    const ItemList* shared = node_->Settings().shared.*kind_.shared;
    CSelectionDialog dialog(shared ? *shared : none, QIcon(kind_.image), window());
    dialog.SetCaptions(Q(kind_.selectTitle), Q(kind_.firstHeader), Q(kind_.secondHeader), kFirstColumnShare, true);
    if (Platform::Ui::Prompter().RunDialog(dialog) == QDialog::Accepted) {
        for (const FilterItem& item : dialog.Chosen()) {
            const bool listed = std::any_of(side.working.begin(), side.working.end(),
                                            [&](const FilterItem& w) { return w.DispName == item.DispName; });
            if (listed) continue;
            SetModified(true);
            side.working.push_back(item);
            AddRow(side, item);
        }
    }
    side.add->setFocus();
}

void CCommonPropPage::Remove(Side& side)
{
    const QList<QTreeWidgetItem*> selected = side.list->selectedItems();
    for (QTreeWidgetItem* row : selected) {
        const std::u16string name = row->text(0).toStdU16String();
        const auto it = std::find_if(side.working.begin(), side.working.end(),
                                     [&](const FilterItem& w) { return w.DispName == name; });
        if (it != side.working.end()) side.working.erase(it);
        delete row;
    }
    SetModified(true);
    if (side.list->topLevelItemCount() == 0) {
        side.add->setFocus();
    } else {
        side.list->setCurrentItem(side.list->topLevelItem(0));
        side.list->setFocus();
    }
}

bool CCommonPropPage::OnApply()
{
    if (!IsModified()) return true;
    FilterSettings& s = node_->Settings();
    const bool inverse = inverse_->isChecked();
    s.*kind_.one = inverse ? two_.working : one_.working;
    s.*kind_.two = inverse ? one_.working : two_.working;
    SetModified(false);
    handle_->SendPropertyChange(node_);
    return true;
}

void CCommonPropPage::OnHelp(QWidget*) { node_->OnContextHelp(); }

Platform::HRESULT AddFilterPages(Platform::Ui::IPropertySheetCallback* sheet, CFilterNode* node, Platform::Ui::LONG_PTR handle,
                                 bool newFilter, LocalClock now)
{
    auto shared = std::make_shared<CNotifyHandle>(handle);
    Platform::Ui::CPropertyPage* pages[] = {new CCallsGeneralPropPage(node, shared, newFilter, std::move(now)),
                                            new CCommonPropPage(PartiesPageKind(), node, shared),
                                            new CCommonPropPage(NumbersPageKind(), node, shared)};
    for (std::size_t i = 0; i < std::size(pages); ++i) {
        if (const Platform::HRESULT hr = sheet->AddPage(pages[i]); Platform::FAILED(hr)) {
            for (std::size_t j = i + 1; j < std::size(pages); ++j) delete pages[j];
            return hr;
        }
    }
    return Platform::S_OK;
}

} // namespace KELvo::Tally
