#include "Components/Mmc/Tally/ClearLogDialog.h"

#include "Components/Mmc/Tally/ItemLists.h"
#include "Components/Mmc/Tally/TallyStrings.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace KELvo::Tally {

namespace {

QString Q(unsigned id) { return QString::fromStdU16String(TallyText(id)); }

QDate DateOf(Platform::DATE day)
{
    const std::optional<Platform::CalendarTime> t = Platform::CalendarFromDate(day);
    return t ? QDate(t->year, t->month, t->day) : QDate();
}

Platform::DATE DayOf(const QDate& d)
{
    return static_cast<Platform::DATE>(
        Platform::DayNumberFromCivil(d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())));
}

} // namespace

void CClearLogSink::Complete(int run, const ClearCompletion& completion)
{
    QMetaObject::invokeMethod(
        this,
        [this, run, completion] {
            if (!target_ || run != watched_) return;
            target_->OnExecuteComplete(completion.status, completion.nativeError, completion.sqlState, completion.description);
        },
        Qt::QueuedConnection);
}

CClearLogDlg::CClearLogDlg(ClearLogSetup setup, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)), latest_(LatestClearDay(setup_.utcNow())), runner_(setup_.connectString)
{
    setWindowTitle(Q(IDS_CLEAR_LOG_TITLE));
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(Q(IDS_CLEAR_UP_TO));
    label->setObjectName("241");
    picker_ = new QDateEdit(DateOf(latest_));
    picker_->setObjectName("229");
    picker_->setCalendarPopup(true);
    label->setBuddy(picker_);
    runButton_ = new QPushButton(Q(IDS_CLEAR_RUN));
    runButton_->setObjectName(QString::number(kRunId));
    runButton_->setDefault(true);
    stopButton_ = new QPushButton(Q(IDS_CLEAR_STOP));
    stopButton_->setObjectName(QString::number(kStopId));
    stopButton_->setEnabled(false);
    closeButton_ = new QPushButton(Q(IDS_CLEAR_CLOSE));
    closeButton_->setObjectName(QString::number(kCloseId));
    progress_ = new QProgressBar;
    progress_->setObjectName("239");
    progress_->setTextVisible(false);
    progress_->setRange(0, 1);
    progress_->setValue(0);
    log_ = new QPlainTextEdit;
    log_->setObjectName("240");
    log_->setReadOnly(true);
    QPalette white = log_->palette();
    white.setColor(QPalette::Base, Qt::white);
    log_->setPalette(white);
    layout->addWidget(label, 0, 0);
    layout->addWidget(picker_, 0, 1);
    layout->addWidget(runButton_, 0, 2);
    layout->addWidget(stopButton_, 1, 2);
    layout->addWidget(closeButton_, 2, 2);
    layout->addWidget(progress_, 1, 0, 1, 2);
    layout->addWidget(log_, 2, 0, 2, 2);

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &CClearLogDlg::Tick);
    connect(runButton_, &QPushButton::clicked, this, &CClearLogDlg::Run);
    connect(stopButton_, &QPushButton::clicked, this, &CClearLogDlg::Stop);
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        if (!executing_) done(kCloseId);
    });
    connect(picker_, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        if (DayOf(d) > latest_) picker_->setDate(DateOf(latest_));
    });

    if (setup_.serverStopped) {
        log_->setPlainText(Q(IDS_CLEAR_READY));
    } else {
        log_->setPlainText(Q(IDS_STOP_SERVER_FIRST));
        stopButton_->setEnabled(false);
        runButton_->setEnabled(false);
        picker_->setEnabled(false);
        closeButton_->setEnabled(true);
    }
    sink_.SetTarget(this);
}

CClearLogDlg::~CClearLogDlg()
{
    timer_.stop();
    sink_.ClearTarget();
}

QString CClearLogDlg::LogText() const { return log_->toPlainText(); }

void CClearLogDlg::Run()
{
    if (!setup_.serverStopped || executing_) return;
    elapsed_ = 0;
    std::optional<Platform::DATE> first;
    try {
        first = setup_.firstDate();
    } catch (const std::exception&) {
        // Nothing was deleted; the dialog ends as the run's start failed.
        done(kRunId);
        return;
    }
    plan_ = PlanClearLog(DayOf(picker_->date()), first, setup_.fastBatch);
    if (plan_.nothingToDelete) {
        progress_->setRange(0, 1);
        progress_->setValue(0);
        log_->setPlainText(QString::fromStdU16String(ClearLogText(IDS_CLEAR_COMPLETED, 0)));
        return;
    }
    progress_->setRange(0, plan_.progressMax);
    progress_->setValue(0);
    batchLimit_ = plan_.firstBatch;
    StartSlice();
    runButton_->setEnabled(false);
    picker_->setEnabled(false);
    stopButton_->setEnabled(true);
    stopButton_->setFocus();
    closeButton_->setEnabled(false);
    timer_.start();
    runStarted_ = true;
}

void CClearLogDlg::StartSlice()
{
    const int run = ++run_;
    sink_.Watch(run);
    nextBatch_ = false;
    executing_ = true;
    runner_.Start(batchLimit_, IsLastClearBatch(plan_, batchLimit_),
                  [sink = &sink_, run](ClearCompletion c) { sink->Complete(run, c); });
}

void CClearLogDlg::Tick()
{
    ++elapsed_;
    log_->setPlainText(QString::fromStdU16String(ClearLogText(IDS_CLEAR_EXECUTING, elapsed_)));
    if (nextBatch_ && !executing_) {
        batchLimit_ = NextClearBatch(plan_, batchLimit_);
        StartSlice();
    }
}

void CClearLogDlg::Idle()
{
    timer_.stop();
    stopButton_->setEnabled(false);
    runButton_->setEnabled(true);
    picker_->setEnabled(true);
    closeButton_->setEnabled(true);
    closeButton_->setFocus();
}

void CClearLogDlg::OnExecuteComplete(int status, int nativeError, const std::string& sqlState, const std::string& description)
{
    switch (status) {
    case ClearCompletion::Completed:
        executing_ = false;
        progress_->setValue(std::min(progress_->value() + 1, progress_->maximum()));
        if (IsLastClearBatch(plan_, batchLimit_)) {
            Idle();
            log_->setPlainText(QString::fromStdU16String(ClearLogText(IDS_CLEAR_COMPLETED, elapsed_)));
        } else {
            nextBatch_ = true;
        }
        break;
    case ClearCompletion::Errors:
        executing_ = false;
        Idle();
        log_->setPlainText(QString::fromStdU16String(ClearLogErrorText(elapsed_, nativeError, QString::fromStdString(sqlState).toStdU16String(),
                                                                       QString::fromStdString(description).toStdU16String())));
        break;
    case ClearCompletion::Cancelled:
        executing_ = false;
        Idle();
        log_->setPlainText(QString::fromStdU16String(ClearLogText(IDS_CLEAR_CANCELLED, elapsed_)));
        break;
    default: break;
    }
}

void CClearLogDlg::Stop()
{
    if (executing_) {
        runner_.Cancel();
        stopButton_->setEnabled(false);
        return;
    }
    nextBatch_ = false;
    Idle();
    log_->setPlainText(QString::fromStdU16String(ClearLogText(IDS_CLEAR_CANCELLED, elapsed_)));
}

void CClearLogDlg::reject()
{
    // Escape and the window's close are Close: ignored while a slice runs.
    if (!executing_) done(kCloseId);
}

} // namespace KELvo::Tally
