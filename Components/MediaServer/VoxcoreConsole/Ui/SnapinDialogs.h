// What the configuration tree's handlers ask of the snap-in, over the console UI library's
// value dialogs and the prompter: the dialogs that edit a value or a record, the questions
// and the messages (caption: the snap-in's name, string 100), and the editor services with
// the expiry in the user's short date and time format. GUI thread only.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"
#include "Components/MediaServer/VoxcoreConsole/Core/EditorServices.h"

#include <QString>

#include <cstdint>
#include <memory>

class QWidget;

namespace msc::console_ui {

// The snap-in's name: the caption of its boxes.
QString SnapinCaption();
// The string-table text as a QString.
QString Text(unsigned id);

class CSnapinDialogs final : public ValueDialogs {
public:
    // owner: the window the dialogs and boxes are modal to (may be null).
    explicit CSnapinDialogs(QWidget* owner) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }

    bool RunEnum(const std::u16string& title, const std::u16string& record, ui::enum_param_accessor& value) override;
    bool RunText(const std::u16string& title, const std::u16string& record, ui::string_param_accessor& value) override;
    bool RunCollection(const std::u16string& title, const std::u16string& record,
                       ui::collection_param_accessor& fields) override;
    bool AskYesNo(const std::u16string& question) override;
    void Report(const std::u16string& message) override;

private:
    QWidget* owner_;
};

// A registration's expiry (FILETIME, UTC) in the local time zone and the user's short format.
std::u16string ShortExpiry(std::int64_t filetime);

// The machine's addresses, the expiry in the short format, and a refused value told in a box.
std::shared_ptr<const editor_services> SnapinEditorServices();

} // namespace msc::console_ui
