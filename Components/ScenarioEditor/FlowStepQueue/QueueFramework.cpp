#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

#include "Components/Common/Module/ModuleStrings.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueueStrings.h"
#include "Components/Common/StateArchive/StateValues.h"
#include "Platform/Ui/Prompter.h"

#include <QColor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace KELvo::Queue {

QString QueueText(unsigned id) { return FlowStep::UiText(id); }
Bstr QueueString(unsigned id) { return LoadModuleString(id); }

QImage QueueImage(int id, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A colour of its own for each picture, the same on every run.
    const QColor fill = QColor::fromHsv((id * 47) % 360, 150, 200);
    painter.setBrush(fill);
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
    for (const Topic& t : kTopics)
        if (t.dialog == dialogId) return QString::fromLatin1(t.topic);
    return QStringLiteral("Processing_scenario_actions.htm");
}

// ---- named values

CNamedValues CNamedValues::Read(const Bstr& data)
{
    CNamedValues out;
    if (data.Empty()) return out;
    CTextArchive archive(data.View());
    AA::SerializedVector<AA::CInput> list;
    list.Deserialize(archive);
    for (const AA::CInput& input : list) out.values_[input.Name()] = input.Value();
    return out;
}

Bstr CNamedValues::Write() const
{
    AA::SerializedVector<AA::CInput> list;
    for (const auto& [name, value] : values_) {
        AA::CInput input;
        input.SetName(name);
        input.SetValue(value);
        list.push_back(std::move(input));
    }
    CTextArchive archive;
    list.Serialize(archive);
    Bstr text;
    archive.GetText(&text);
    return text;
}

void CNamedValues::PutInt(const std::u16string& name, std::int32_t value, std::int32_t factor)
{
    // A value too large for the stored unit is held at the largest one rather than wrapping.
    const std::int64_t stored = std::clamp<std::int64_t>(std::int64_t{value} * factor,
                                                          std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max());
    values_[name] = Platform::Variant(static_cast<std::int32_t>(stored));
}

void CNamedValues::PutString(const std::u16string& name, const Bstr& value)
{
    values_[name] = Platform::Variant(value.IsNull() ? Bstr(u"") : value);
}

std::int32_t CNamedValues::GetInt(const std::u16string& name, std::int32_t fallback, std::int32_t factor) const
{
    const auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    Platform::Variant converted;
    if (Platform::ChangeType(converted, it->second, Platform::VT_I4) != Platform::S_OK) return fallback;
    return factor > 0 ? converted.I4() / factor : converted.I4();
}

bool CNamedValues::GetBool(const std::u16string& name, bool fallback) const
{
    return GetInt(name, fallback ? 1 : 0) != 0;
}

Bstr CNamedValues::GetString(const std::u16string& name, const Bstr& fallback) const
{
    const auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    Platform::Variant converted;
    if (Platform::ChangeType(converted, it->second, Platform::VT_BSTR) != Platform::S_OK) return fallback;
    if (converted.Str().Empty()) return fallback;
    return converted.Str();
}

// ---- pages

void UseQueuePageRules(FlowStep::CBasePropPage* page)
{
    page->SetValidateOnApply(true);
    page->SetHelpReference(QStringLiteral("..\\..\\..\\Help\\Reference\\FlowStepQueueHelp.h"));
}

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
    setFocusProxy(edit_);
    connect(up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down, &QToolButton::clicked, this, [this] { Step(-1); });
    connect(edit_, &QLineEdit::textEdited, this, [this] { emit Changed(); });
}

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
    if (v >= low && v <= high) return true;
    QString text = QueueText(IDS_Q_RANGE);
    for (std::int32_t bound : {low, high}) {
        const auto at = text.indexOf(QStringLiteral("%d"));
        if (at >= 0) text.replace(at, 2, QString::number(bound));
    }
    ShowQueueMessage(page, text);
    edit->setFocus();
    return false;
}

} // namespace KELvo::Queue
