#include "Components/DumpTaker/DumpDialog.h"

#include "Components/DumpTaker/DumpTakerStrings.h"
#include "Components/DumpTaker/DumpWriting.h"
#include "Platform/EventLog/MessageTable.h"
#include "Platform/Ui/DialogTemplate.h"
#include "Platform/Ui/Prompter.h"
#include "Platform/Ui/UiTexts.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace KELvo::DumpTaker {

namespace {

constexpr int kPidRole = Qt::UserRole;
constexpr int kMaxFolder = 259;

QString Text(unsigned id)
{
    return Platform::Ui::ModuleText(Platform::EventLog::ThisModule(), id);
}

QString Format(const char* format, long code, const std::string& name = {}, const char* state = nullptr)
{
    char text[1024];
    if (state) std::snprintf(text, sizeof text, format, code, name.c_str(), state);
    else std::snprintf(text, sizeof text, format, code);
    return QString::fromUtf8(text);
}

bool ShiftFromKeyboard()
{
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

} // namespace

CDumpDialog::CDumpDialog(IProcessSource& processes, IDebugPrivilege& privilege, ShiftQuery shiftHeld, QWidget* parent)
    : QDialog(parent), m_processes(processes), m_privilege(privilege),
      m_shiftHeld(shiftHeld ? std::move(shiftHeld) : ShiftQuery(&ShiftFromKeyboard))
{
    setObjectName(QStringLiteral("129"));
    Platform::Ui::CDialogTemplate dialogTemplate(*this, 335, 234, Text(IDS_DUMP_CAPTION));
    // A modeless window with a minimize box, not resizable.
    setModal(false);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    const QIcon icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    setWindowIcon(icon);

    m_list = dialogTemplate.Add<QTreeWidget>(1000, {5, 5, 325, 182});
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAllColumnsShowFocus(true);
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({Text(IDS_COLUMN_IMAGE), Text(IDS_COLUMN_PID), Text(IDS_COLUMN_MODULE)});
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setStretchLastSection(false);
    m_list->setColumnWidth(0, 180);
    m_list->setColumnWidth(1, 80);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { OpenContextMenu(at); });

    auto* label = dialogTemplate.Add<QLabel>(0, {5, 197, 65, 8}, Text(IDS_DUMP_FOLDER_LABEL));
    m_folder = dialogTemplate.Add<QLineEdit>(1003, {75, 195, 200, 14});
    label->setBuddy(m_folder);
    auto* browse = dialogTemplate.Add<QPushButton>(9, {280, 195, 50, 14}, Text(IDS_DUMP_BROWSE));
    auto* text = dialogTemplate.Add<QPushButton>(kTextDumpCommand, {75, 213, 60, 14}, Text(IDS_DUMP_TEXT));
    auto* dump = dialogTemplate.Add<QPushButton>(kDumpCommand, {139, 213, 60, 14}, Text(IDS_DUMP_DUMP));
    auto* full = dialogTemplate.Add<QPushButton>(kFullDumpCommand, {215, 213, 60, 14}, Text(IDS_DUMP_FULL));
    full->hide(); // there, never shown
    auto* close = dialogTemplate.Add<QPushButton>(kCloseResult, {280, 213, 50, 14}, Text(IDS_DUMP_CLOSE));
    for (QPushButton* button : {browse, text, dump, full}) button->setAutoDefault(false);
    close->setDefault(true);
    connect(browse, &QPushButton::clicked, this, [this] { ChooseFolder(); });
    connect(text, &QPushButton::clicked, this, [this] { DumpTicked(kTextDumpCommand); });
    connect(dump, &QPushButton::clicked, this, [this] { DumpTicked(kDumpCommand); });
    connect(full, &QPushButton::clicked, this, [this] { DumpTicked(kFullDumpCommand); });
    connect(close, &QPushButton::clicked, this, [this] { done(kCloseResult); });

    dialogTemplate.Centre();
    m_folder->setText(QDir::homePath());
    FillList();
    m_list->setFocus();
}

void CDumpDialog::reject()
{
    done(kCancelResult);
}

void CDumpDialog::ShowError(const QString& text)
{
    Platform::Ui::Prompter().ShowMessage(this, text, QStringLiteral("Memory Dump"), Platform::Ui::MessageIcon::Stop);
}

bool CDumpDialog::IsSuiteRow(const QTreeWidgetItem* row)
{
    return !row->text(2).isEmpty();
}

void CDumpDialog::FillList()
{
    m_list->clear();
    int error = 0;
    const bool opened = m_privilege.Open(error);
    if (!opened) ShowError(Format("Can't OpenProcessToken(), code %ld.", error));
    else if (!m_privilege.Set(true, error)) ShowError(Format("Can't SetPrivilege(SE_DEBUG_NAME) to TRUE, code %ld.", error));

    std::vector<ProcessInfo> processes;
    if (!m_processes.Processes(processes, error)) {
        ShowError(Format("Can't enumerate processes, code %ld.", error));
    } else {
        for (const ProcessInfo& process : processes) {
            auto* row = new QTreeWidgetItem(m_list);
            row->setText(0, QString::fromStdString(process.imageName));
            row->setData(0, kPidRole, static_cast<qlonglong>(process.pid));
            row->setText(1, QString::number(process.pid));
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(0, Qt::Unchecked);
            if (m_shiftHeld()) {
                std::fputs("Shift is pressed - skipping module enumeration\n", stderr);
                continue;
            }
            MarkProcess(process, row);
        }
    }
    if (opened && !m_privilege.Set(false, error))
        ShowError(Format("Can't SetPrivilege(SE_DEBUG_NAME) to false, code %ld.", error));
    // The module column fits the larger of its contents and its header.
    m_list->resizeColumnToContents(2);
    m_list->setColumnWidth(2, std::max(m_list->columnWidth(2), m_list->header()->sectionSizeHint(2)));
}

void CDumpDialog::MarkProcess(const ProcessInfo& process, QTreeWidgetItem* row)
{
    if (IsSuiteProgram(process.imageName)) {
        row->setText(2, QString::fromStdString(process.imageName));
        row->setCheckState(0, Qt::Checked);
        return;
    }
    std::vector<std::string> modules;
    int error = 0;
    if (!m_processes.Modules(process.pid, modules, error)) {
        ShowError(Format("Can't enumerate modules, code %ld. Process = %s. SeDebugPrivilege is %s.", error,
                         process.imageName, m_privilege.Permitted() ? "on" : "Off"));
        return;
    }
    const std::string marking = MarkingOfModules(modules);
    if (marking.empty()) return;
    row->setText(2, QString::fromStdString(marking));
    row->setCheckState(0, Qt::Checked);
}

void CDumpDialog::SortBy(int column)
{
    if (column < 0 || column > 2) return;
    m_sortColumn = column;
    m_ascending[column] = !m_ascending[column];
    const bool ascending = m_ascending[column];
    QList<QTreeWidgetItem*> rows;
    while (m_list->topLevelItemCount() > 0) rows.push_back(m_list->takeTopLevelItem(0));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseSensitive);
    std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        int order = 0;
        if (column == 1) {
            const qlonglong pa = a->data(0, kPidRole).toLongLong(), pb = b->data(0, kPidRole).toLongLong();
            order = pa < pb ? -1 : pa > pb ? 1 : 0;
        } else {
            order = collator.compare(a->text(column), b->text(column));
        }
        return ascending ? order < 0 : order > 0;
    });
    m_list->addTopLevelItems(rows);
}

void CDumpDialog::OpenContextMenu(const QPoint& at)
{
    bool ticked = false, unticked = false;
    for (int i = 0; i < m_list->topLevelItemCount() && !(ticked && unticked); ++i) {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (!IsSuiteRow(row)) continue;
        (row->checkState(0) == Qt::Checked ? ticked : unticked) = true;
    }
    QMenu menu(this);
    QAction* selectAll = menu.addAction(Text(IDS_MENU_SELECT_ALL));
    QAction* unselectAll = menu.addAction(Text(IDS_MENU_UNSELECT_ALL));
    selectAll->setEnabled(m_list->topLevelItemCount() > 0 && unticked);
    unselectAll->setEnabled(ticked);
    QAction* chosen = Platform::Ui::Prompter().RunMenu(menu, m_list->viewport()->mapToGlobal(at));
    if (chosen != selectAll && chosen != unselectAll) return;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (IsSuiteRow(row)) row->setCheckState(0, chosen == selectAll ? Qt::Checked : Qt::Unchecked);
    }
}

void CDumpDialog::ChooseFolder()
{
    const QString chosen = Platform::Ui::Prompter().ChooseFolder(QApplication::activeWindow(), QString(), m_folder->text());
    if (!chosen.isEmpty()) m_folder->setText(chosen);
}

void CDumpDialog::DumpTicked(int kind)
{
    const std::string folder = m_folder->text().left(kMaxFolder).toStdString();
    struct stat st;
    const bool isFolder = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    // A new folder holds dumps of other users' processes: its owner alone reads them.
    if (!isFolder && (folder.empty() || ::mkdir(folder.c_str(), 0700) != 0)) {
        ShowError(QStringLiteral("Path is not valid"));
        m_folder->selectAll();
        m_folder->setFocus();
        return;
    }
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_list->topLevelItem(i);
        if (row->checkState(0) != Qt::Checked) continue;
        const std::string name = (IsSuiteRow(row) ? row->text(2) : row->text(0)).toStdString();
        const auto pid = static_cast<pid_t>(row->data(0, kPidRole).toLongLong());
        if (HRESULT hr = WriteProcessDump(pid, name, folder, kind); Platform::FAILED(hr))
            ShowError(QString::fromStdString(DumpErrorText(name, hr)));
    }
}

} // namespace KELvo::DumpTaker
