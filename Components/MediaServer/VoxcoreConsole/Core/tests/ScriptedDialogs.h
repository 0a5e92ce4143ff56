// The handlers' dialogs as the cases script them: each dialog run takes the next step of the
// script (fill rows through the accessors, then answer true for OK or false for Cancel), OK
// when the script is used up; each question takes the next answer, Yes when none is left.
// What was shown, asked and reported is kept.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"
#include "Components/MediaServer/VoxcoreConsole/Core/tests/ConsoleCoreSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace ConsoleCore {

namespace ui = KELvo::ConsoleUi;

// One dialog run: the rows the dialog showed, by caption, and the accessor the dialog got.
struct Shown {
    std::u16string title;
    std::u16string record;
    RecordingCallback rows; // a collection dialog's rows
    ui::enum_param_accessor* flag = nullptr;
    ui::string_param_accessor* text = nullptr;
};

struct ScriptedDialogs final : msc::ValueDialogs {
    std::deque<std::function<bool(Shown&)>> steps;
    std::deque<bool> answers;
    std::vector<std::u16string> titles;
    std::vector<std::vector<std::u16string>> rows; // each collection run's row captions
    std::vector<std::u16string> questions;
    std::vector<std::u16string> reports;

    bool RunEnum(const std::u16string& title, const std::u16string& record, ui::enum_param_accessor& value) override
    {
        Shown shown;
        shown.title = title;
        shown.record = record;
        shown.flag = &value;
        return Run(shown);
    }
    bool RunText(const std::u16string& title, const std::u16string& record, ui::string_param_accessor& value) override
    {
        Shown shown;
        shown.title = title;
        shown.record = record;
        shown.text = &value;
        return Run(shown);
    }
    bool RunCollection(const std::u16string& title, const std::u16string& record,
                       ui::collection_param_accessor& fields) override
    {
        Shown shown;
        shown.title = title;
        shown.record = record;
        fields.enumerate(shown.rows);
        std::vector<std::u16string> captions;
        for (const Row& r : shown.rows.rows)
            captions.push_back(r.caption);
        rows.push_back(std::move(captions));
        return Run(shown);
    }
    bool AskYesNo(const std::u16string& question) override
    {
        questions.push_back(question);
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Report(const std::u16string& message) override { reports.push_back(message); }

private:
    int unscripted_ = 0;
    bool Run(Shown& shown)
    {
        titles.push_back(shown.title);
        if (steps.empty()) {
            // A handler that keeps reopening its dialog would otherwise never end.
            if (++unscripted_ > 20) {
                ADD_FAILURE() << "a dialog reopened past its script";
                return false;
            }
            return true;
        }
        unscripted_ = 0;
        auto step = std::move(steps.front());
        steps.pop_front();
        return step(shown);
    }
};

} // namespace ConsoleCore
