/*
 * Supplies what the pages of the call-center actions share: drawn pictures, help topics, the
 * handing over of pages to a property sheet, the setup of the two general pages, and integer
 * fields. Both page constructors apply the same page rules, and pages with their own fields put
 * them in a grid made on first use. The number functions all read text through ParseInt, so
 * stepping, saving and range checks agree on what a number is.
 */
#include "Components/ScenarioEditor/FlowStepQueue/QueuePages.h"

#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Platform/Ui/Prompter.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace KELvo::Queue {

QString QueueText(unsigned id) { return FlowStep::UiText(id); }

// The hue comes from the id alone: id 10 gives 470 % 360 = 110. Since 47 and 360 have no common
// factor, any 360 consecutive ids get different hues, and ids 360 apart share one.
QImage QueueImage(int id, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A colour of its own for each picture, the same on every run.
    const QColor fill = QColor::fromHsv((id * 47) % 360, 150, 200);
    painter.setBrush(fill);
    // Integer division keeps the border in proportion: 2 pixels wide at size 16 and 3 at size 32,
    // with margins of 2 and 4.
    painter.setPen(QPen(fill.darker(160), size / 16 + 1));
    const int margin = size / 8;
    painter.drawRoundedRect(QRectF(margin, margin, size - 2 * margin, size - 2 * margin), size / 6.0, size / 6.0);
    return image;
}

QString HelpTopicForDialog(int dialogId)
{
    struct Topic {
        int dialog;
        const char* topic;
    };
    static constexpr Topic kTopics[] = {
        {249, "Change_ACD_queue.htm"},
        {250, "Waiting_time.htm"},
        {652, "Language_Switcher.htm"},
        {658, "Start_waiting_in_ACD_queue.htm"},
        {664, "Register_Agent.htm"},
        {668, "Change_agent_status.htm"},
        {691, "Leave_voice_mail_to_ACD_queue.htm"},
        {704, "Direct_connection_to_agent.htm"},
        {705, "Waiting_time.htm"},
        {706, "Callback.htm"},
        {708, "Wait_for_outbound_connection.htm"},
        {715, "Report_Kelvo_IVR_activity.htm"},
        {3502, "Stop_waiting_in_ACD_queue.htm"},
    };
    // Several dialogs may share a topic, as 250 and 705 do. A dialog that is not in the table gets
    // the general topic, so the result is never empty.
    for (const Topic& t : kTopics)
        if (t.dialog == dialogId) return QString::fromLatin1(t.topic);
    return QStringLiteral("Processing_scenario_actions.htm");
}

// ---- pages

HRESULT AddQueuePages(std::vector<FlowStep::CBasePropPage*> pages, IPropertySheetCallback* callback)
{
    // Tested before the callback, so no pages and no callback together still count as success.
    if (pages.empty()) return Platform::S_OK;
    if (!callback) {
        for (auto* page : pages) delete page;
        return Platform::E_POINTER;
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // Each page is initialised before it is handed over, because the callback may delete it
        // inside AddPage.
        pages[i]->Initialise();
        const HRESULT hr = callback->AddPage(pages[i]);
        if (Platform::FAILED(hr)) {
            // The callback deleted the page it refused; the ones after it were never added.
            for (std::size_t j = i + 1; j < pages.size(); ++j) delete pages[j];
            throw Platform::ComError(hr);
        }
    }
    return Platform::S_OK;
}

void UseQueuePageRules(FlowStep::CBasePropPage* page)
{
    page->SetValidateOnApply(true);
    page->SetHelpReference(QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStepQueueHelp.h"));
}

// An iconId of 0 means no picture. The help topic follows from the dialog id, so a new dialog
// needs its line in HelpTopicForDialog.
CSimpleGeneralPage::CSimpleGeneralPage(CStateInterface* state, int iconId, int dialogId, std::int32_t flag)
    : FlowStep::CActionGeneralPage(state, flag, dialogId, HelpTopicForDialog(dialogId),
                                   iconId ? QueueImage(iconId, 32) : QImage())
{
    setWindowTitle(QueueText(IDS_Q_GENERAL));
    UseQueuePageRules(this);
}

QGridLayout* CSimpleGeneralPage::Grid() const
{
    // The page's own fields go in a grid of their own below the description, so their labels
    // do not widen the icon's column.
    if (!fields_) {
        // Made on the first call and returned again afterwards; fields_ is mutable so that this
        // const method can store it. The cast relies on the base page having a QGridLayout, and
        // the new grid takes its row 3 across both columns.
        fields_ = new QGridLayout;
        fields_->setContentsMargins(0, 0, 0, 0);
        static_cast<QGridLayout*>(layout())->addLayout(fields_, 3, 0, 1, 2);
    }
    return fields_;
}

CSimpleTransitionGeneralPage::CSimpleTransitionGeneralPage(CStateInterface* state, std::int32_t real, int iconId)
    : FlowStep::CSimpleTransitionGeneralPage(state, real, 0, QueueImage(iconId, 32), kDialogId)
{
    setWindowTitle(QueueText(IDS_Q_GENERAL));
    UseQueuePageRules(this);
}

// ---- integer fields

CNumberEdit::CNumberEdit(QWidget* parent, int editId, int spinId, int maxLength, int low, int high, int step)
    : QWidget(parent), low_(low), high_(high), step_(step)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QString::number(editId));
    edit_->setMaxLength(maxLength);
    // Room for the digits plus two, counting at most nine: a maxLength of 4 gives the width of 6
    // zeros, and 20 gives that of 11.
    edit_->setFixedWidth(edit_->fontMetrics().horizontalAdvance(QString(std::min(maxLength, 9) + 2, QLatin1Char('0'))));
    auto* up = new QToolButton(this);
    up->setObjectName(QString::number(spinId) + QStringLiteral("up"));
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(this);
    down->setObjectName(QString::number(spinId) + QStringLiteral("down"));
    down->setArrowType(Qt::DownArrow);
    row->addWidget(edit_);
    row->addWidget(up);
    row->addWidget(down);
    row->addStretch();
    // Focus given to the whole widget lands in the edit.
    setFocusProxy(edit_);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    // textEdited reports typing but not setText, so SetValue stays silent when a page is loaded,
    // and Step has to emit Changed itself.
    connect(edit_, &QLineEdit::textEdited, this, [this] { emit Changed(); });
}

// Shows the value as given, without holding it to low_ and high_; only Step does that.
void CNumberEdit::SetValue(std::int32_t value) { edit_->setText(QString::number(value)); }

void CNumberEdit::Step(int direction)
{
    std::int32_t current = 0;
    const bool ok = ParseInt(edit_->text(), &current);
    // A value outside the range (typed) steps from the nearest bound.
    const std::int64_t next = ok ? std::int64_t{current} + std::int64_t{direction} * step_ : low_;
    SetValue(static_cast<std::int32_t>(std::clamp<std::int64_t>(next, low_, high_)));
    emit Changed();
}

bool ParseInt(const QString& text, std::int32_t* value)
{
    bool ok = false;
    // Spaces around the number are accepted; empty text, digit grouping such as 1,000 and numbers
    // beyond the int range are not. On failure the value is set to 0, not left as it was.
    const int v = text.trimmed().toInt(&ok);
    *value = ok ? v : 0;
    return ok;
}

bool ReadIntField(QLineEdit* edit, std::int32_t& field)
{
    std::int32_t v = 0;
    if (ParseInt(edit->text(), &v)) {
        field = v;
        return true;
    }
    // The field is overwritten even on failure, so a caller must look at the result before using
    // it.
    field = 0;
    Platform::Ui::Prompter().Beep();
    edit->setFocus();
    return false;
}

void ShowQueueMessage(QWidget* owner, const QString& text)
{
    Platform::Ui::Prompter().ShowMessage(owner, text, QueueText(IDS_Q_CAPTION), Platform::Ui::MessageIcon::Exclamation);
}

bool CheckIntField(QWidget* page, QLineEdit* edit, std::int32_t low, std::int32_t high)
{
    std::int32_t v = 0;
    if (!ParseInt(edit->text(), &v)) {
        ShowQueueMessage(page, QueueText(IDS_Q_NUMERIC));
        edit->setFocus();
        return false;
    }
    // Both bounds are allowed values.
    if (v >= low && v <= high) return true;
    QString text = QueueText(IDS_Q_RANGE);
    // Each pass replaces the first %d still left, so low must come before high: "%d to %d" with 1
    // and 99 becomes "1 to 99". A text with fewer placeholders is shown with those it has filled.
    for (std::int32_t bound : {low, high}) {
        const auto at = text.indexOf(QStringLiteral("%d"));
        if (at >= 0) text.replace(at, 2, QString::number(bound));
    }
    ShowQueueMessage(page, text);
    edit->setFocus();
    return false;
}

} // namespace KELvo::Queue
