#include "Components/MediaServer/VoxcoreConsole/Ui/SnapinDialogs.h"

#include "Components/MediaServer/VoxcoreConsole/Core/FieldTexts.h"
#include "Components/MediaServer/VoxcoreConsole/Core/VoxcoreConsoleStrings.h"
#include "Components/Mmc/ConsoleUi/ValueDialogs.h"
#include "Platform/Ui/Prompter.h"

#include <QDateTime>
#include <QLocale>

namespace msc::console_ui {

namespace {

namespace Ui = Platform::Ui;

// The dialogs own their accessors; the handlers keep theirs, so the dialogs get a stand-in
// that passes every call on.
class CEnumForward final : public ui::enum_param_accessor {
public:
    explicit CEnumForward(ui::enum_param_accessor& to) : to_(to) {}
    bool validate(int value) override { return to_.validate(value); }
    int get() override { return to_.get(); }
    void set(int value) override { to_.set(value); }
    bool is_read_only() override { return to_.is_read_only(); }
    void enum_options(ui::enum_options_callback& callback) override { to_.enum_options(callback); }

private:
    ui::enum_param_accessor& to_;
};

class CStringForward final : public ui::string_param_accessor {
public:
    explicit CStringForward(ui::string_param_accessor& to) : to_(to) {}
    bool validate(const std::u16string& value) override { return to_.validate(value); }
    std::u16string get() override { return to_.get(); }
    void set(const std::u16string& value) override { to_.set(value); }
    bool is_read_only() override { return to_.is_read_only(); }

private:
    ui::string_param_accessor& to_;
};

class CCollectionForward final : public ui::collection_param_accessor {
public:
    explicit CCollectionForward(ui::collection_param_accessor& to) : to_(to) {}
    void enumerate(ui::enum_collection_callback& callback) override { to_.enumerate(callback); }

private:
    ui::collection_param_accessor& to_;
};

bool Accepted(int result) { return result == KELvo::ConsoleUi::CDlgValueBase::kOk; }

// Ticks of 100 ns from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochFiletime = 116444736000000000LL;

} // namespace

QString Text(unsigned id) { return QString::fromStdU16String(load_text(id)); }

QString SnapinCaption() { return Text(IDS_PROVIDER); }

bool CSnapinDialogs::RunEnum(const std::u16string& title, const std::u16string& record, ui::enum_param_accessor& value)
{
    KELvo::ConsoleUi::CDlgEnumValue dialog(record, title, std::make_unique<CEnumForward>(value), owner_);
    return Accepted(Ui::Prompter().RunDialog(dialog));
}

bool CSnapinDialogs::RunText(const std::u16string& title, const std::u16string& record, ui::string_param_accessor& value)
{
    KELvo::ConsoleUi::CDlgStringValue2 dialog(title, record, std::make_unique<CStringForward>(value),
                                              KELvo::ConsoleUi::CDlgStringValue2::kValueLength, owner_);
    return Accepted(Ui::Prompter().RunDialog(dialog));
}

bool CSnapinDialogs::RunCollection(const std::u16string& title, const std::u16string& record,
                                   ui::collection_param_accessor& fields)
{
    KELvo::ConsoleUi::CDlgCollectionValue dialog(title, record, std::make_unique<CCollectionForward>(fields), owner_);
    return Accepted(Ui::Prompter().RunDialog(dialog));
}

bool CSnapinDialogs::AskYesNo(const std::u16string& question)
{
    return Ui::Prompter().ShowMessage(owner_, QString::fromStdU16String(question), SnapinCaption(),
                                      Ui::MessageIcon::Question, Ui::MessageButtons::YesNo) == Ui::MessageAnswer::Yes;
}

void CSnapinDialogs::Report(const std::u16string& message)
{
    Ui::Prompter().ShowMessage(owner_, QString::fromStdU16String(message), SnapinCaption(), Ui::MessageIcon::Stop);
}

std::u16string ShortExpiry(std::int64_t filetime)
{
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch((filetime - kUnixEpochFiletime) / 10000, Qt::UTC);
    return QLocale().toString(utc.toLocalTime(), QLocale::ShortFormat).toStdU16String();
}

std::shared_ptr<const editor_services> SnapinEditorServices()
{
    auto services = std::make_shared<editor_services>(*system_editor_services());
    services->render_expiry = ShortExpiry;
    services->report_refusal = [](const std::u16string& caption, const std::u16string& rule) {
        const QString text = rule.empty() ? QString::fromStdU16String(caption)
                                          : QString::fromStdU16String(caption) + QStringLiteral(": ") +
                                                QString::fromStdU16String(rule);
        Ui::Prompter().ShowMessage(nullptr, text, SnapinCaption(), Ui::MessageIcon::Exclamation);
    };
    return services;
}

} // namespace msc::console_ui
