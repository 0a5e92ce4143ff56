// The Clear Log dialog: the user picks a day, Run deletes every logged call up to and
// including it in slices, each on a worker over a connection of its own, while the dialog
// shows the elapsed time every second; Stop cancels the slice running. Each slice's end
// comes back to the GUI thread through the completion sink. Clearing is offered only while
// the server is stopped.
#pragma once
#include "Components/Mmc/Tally/ClearLogPlan.h"
#include "Components/Mmc/Tally/ClearLogRun.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QDateEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace KELvo::Tally {

// What receives a slice's end (the dialog; tests put their own).
class IClearLogTarget {
public:
    virtual ~IClearLogTarget() = default;
    virtual void OnExecuteComplete(int status, int nativeError, const std::string& sqlState, const std::string& description) = 0;
};

// Hands completions from the worker to the GUI thread by a queued call, and there passes on
// only those of the run it watches, while it has a target. It lives on the GUI thread.
class CClearLogSink final : public QObject {
    Q_OBJECT
public:
    void SetTarget(IClearLogTarget* target) { target_ = target; }
    void ClearTarget() { target_ = nullptr; }
    void Watch(int run) { watched_ = run; }
    // Any thread.
    void Complete(int run, const ClearCompletion& completion);

private:
    IClearLogTarget* target_ = nullptr;
    int watched_ = 0;
};

struct ClearLogSetup {
    std::string connectString;                                  // each slice opens its own connection
    std::function<std::optional<Platform::DATE>()> firstDate;   // the log's first call, read on the GUI thread
    bool serverStopped = true;
    bool fastBatch = true;
    std::function<Platform::DATE()> utcNow;                     // the clock of the latest day
};

class CClearLogDlg final : public QDialog, public IClearLogTarget {
    Q_OBJECT
public:
    static constexpr int kRunId = 237, kStopId = 243, kCloseId = 1;
    static constexpr int kTickMs = 1000;

    CClearLogDlg(ClearLogSetup setup, QWidget* parent);
    ~CClearLogDlg() override;

    // A run was started: the filter nodes read their lists again afterwards.
    bool RunStarted() const { return runStarted_; }
    bool Executing() const { return executing_; }
    // The 1000 ms timer, and what its firing does (tests fire it instead of waiting).
    QTimer& Timer() { return timer_; }
    void Tick();
    QString LogText() const;

    void Run();
    void Stop();
    void OnExecuteComplete(int status, int nativeError, const std::string& sqlState, const std::string& description) override;
    void reject() override;

private:
    void StartSlice();
    void Idle();

    ClearLogSetup setup_;
    Platform::DATE latest_;
    ClearLogPlan plan_;
    Platform::DATE batchLimit_ = 0;
    std::int64_t elapsed_ = 0;
    bool runStarted_ = false;
    bool executing_ = false;
    bool nextBatch_ = false;
    int run_ = 0;
    QTimer timer_;
    QDateEdit* picker_;
    QPushButton* runButton_;
    QPushButton* stopButton_;
    QPushButton* closeButton_;
    QProgressBar* progress_;
    QPlainTextEdit* log_;
    // The runner goes first: its thread may still hand a completion to the sink.
    CClearLogSink sink_;
    CClearSliceRunner runner_;
};

} // namespace KELvo::Tally
