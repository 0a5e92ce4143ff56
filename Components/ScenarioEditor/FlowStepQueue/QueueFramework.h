// What the call-center actions add to the auto-attendant framework they share with the plain
// actions (FlowStep/): settings kept as named values, the state base with its class
// constants, the pages' base behaviour (checks at Apply, help by dialog, the call-center help
// reference), the two general pages, and the integer fields with their spin buttons.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/FlowStepBase.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/FlowStepQueue.h"
#include "Platform/Com/Variant.h"

#include <QImage>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QLineEdit;

namespace KELvo::Queue {

using FlowStep::CPageInterface;
using FlowStep::CStateInterface;
using Platform::Bstr;
using Platform::HRESULT;
using Platform::Ui::IPropertySheetCallback;

// A string of the call-center actions' table in the module's language.
QString QueueText(unsigned id);
Bstr QueueString(unsigned id);
// The picture of a resource id at 16 or 32 pixels (drawn, one colour per id).
QImage QueueImage(int id, int size);

// The topic of a page's dialog in the call-center help file.
QString HelpTopicForDialog(int dialogId);

// The named values of a Data text. Names sort as UTF-16 code units (upper-case letters before
// lower-case), which is the order the list is written in; a later value of a name replaces an
// earlier one. Integer fields are stored multiplied by their unit factor.
class CNamedValues {
public:
    // Never fails: a null, empty or damaged text gives what could be read.
    static CNamedValues Read(const Bstr& data);
    Bstr Write() const;

    void PutInt(const std::u16string& name, std::int32_t value, std::int32_t factor = 1);
    void PutBool(const std::u16string& name, bool value) { PutInt(name, value ? 1 : 0); }
    void PutString(const std::u16string& name, const Bstr& value);

    // The value divided by factor; fallback (in the field's unit) when the name is missing or
    // the value does not convert to a 32-bit integer.
    std::int32_t GetInt(const std::u16string& name, std::int32_t fallback, std::int32_t factor = 1) const;
    bool GetBool(const std::u16string& name, bool fallback) const;
    // fallback also when the value converts to an empty string.
    Bstr GetString(const std::u16string& name, const Bstr& fallback) const;

    std::size_t Size() const { return values_.size(); }

private:
    std::map<std::u16string, Platform::Variant> values_;
};

// The state base of the call-center actions: category 2, no description, child items below
// the minimum are kept, every page applies through the common steps, and the Data is the
// named values the class writes and reads.
template <class Impl>
class CQueueState : public FlowStep::CFlowStepBase<Impl> {
public:
    static constexpr bool aggregatable = true;

    std::int32_t Category() const override { return 2; }
    std::int32_t FirstDeletableChild() const override { return this->MinChildItems(); }

    // Class hooks.
    virtual void WriteValues(CNamedValues& values) const { (void)values; }
    virtual void ReadValues(const CNamedValues& values) { (void)values; }
    // The pages of the action (real < 0) or of a real transition; none for other numbers.
    virtual std::vector<FlowStep::CBasePropPage*> MakePages(std::int32_t real) = 0;

    Bstr SaveData() override
    {
        CNamedValues values;
        WriteValues(values);
        return values.Write();
    }
    void LoadData(const Bstr& data) override { ReadValues(CNamedValues::Read(data)); }

    HRESULT CreatePages(Platform::IUnknown* sheet, std::int32_t shown) override
    {
        const Platform::ComPtr<IPropertySheetCallback> callback = FlowStep::SheetCallbackOf(sheet);
        const std::int32_t real = this->RealTransition(shown);
        std::vector<FlowStep::CBasePropPage*> pages = MakePages(real < 0 ? -1 : real);
        if (pages.empty()) return Platform::S_OK;
        if (!callback) {
            for (auto* page : pages) delete page;
            return Platform::E_POINTER;
        }
        for (std::size_t i = 0; i < pages.size(); ++i) {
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

    bool ApplyPage(CPageInterface*, std::int32_t real, std::int32_t) override { return this->ApplyCommon(real); }

    std::uint32_t BitmapHandle(int size, std::int32_t n) const override
    {
        const bool large = size != 16;
        if (n < 0) return (large ? bitmap32_ : bitmap16_).Handle();
        const auto& transitions = large ? transitions32_ : transitions16_;
        return static_cast<std::size_t>(n) < transitions.size() ? transitions[static_cast<std::size_t>(n)].Handle() : 0;
    }

protected:
    // The action's pictures and those of its first transitions, owned by the object.
    void SetBitmaps(const QImage& action16, const QImage& action32)
    {
        bitmap16_ = Platform::Ui::COwnedImage(action16);
        bitmap32_ = Platform::Ui::COwnedImage(action32);
    }
    void AddTransitionBitmaps(const QImage& image16, const QImage& image32)
    {
        transitions16_.emplace_back(image16);
        transitions32_.emplace_back(image32);
    }

private:
    Platform::Ui::COwnedImage bitmap16_;
    Platform::Ui::COwnedImage bitmap32_;
    std::vector<Platform::Ui::COwnedImage> transitions16_;
    std::vector<Platform::Ui::COwnedImage> transitions32_;
};

// The general page of an action with its name and description only (dialog 3502 unless the
// class says otherwise): the base of every action's general page.
class CSimpleGeneralPage : public FlowStep::CActionGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 3502;
    CSimpleGeneralPage(CStateInterface* state, int iconId, int dialogId = kDialogId, std::int32_t flag = 0);

protected:
    // Rows below the name and description, for the pages that add fields.
    QGridLayout* Grid() const;

private:
    mutable QGridLayout* fields_ = nullptr;
};

// The stop-waiting action's page: name and description.
class CStopWaitingPage : public CSimpleGeneralPage {
    Q_OBJECT
public:
    CStopWaitingPage(CStateInterface* state, int iconId) : CSimpleGeneralPage(state, iconId) {}
};

// The page of one transition (dialog 3501): name, description and the action it leads to.
class CSimpleTransitionGeneralPage : public FlowStep::CSimpleTransitionGeneralPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 3501;
    CSimpleTransitionGeneralPage(CStateInterface* state, std::int32_t real, int iconId);
};

// Makes a page of this module behave as the module's pages do: checks at Apply, the
// call-center help reference.
void UseQueuePageRules(FlowStep::CBasePropPage* page);

// An integer edit with up and down buttons. The edit takes what is typed (up to maxLength
// characters); the buttons step within low and high by step. Changed() follows every change
// the user makes.
class CNumberEdit : public QWidget {
    Q_OBJECT
public:
    CNumberEdit(QWidget* parent, int editId, int spinId, int maxLength, int low, int high, int step);
    QLineEdit* Edit() const { return edit_; }
    void SetValue(std::int32_t value);

signals:
    void Changed();

private:
    void Step(int direction);
    QLineEdit* edit_;
    int low_;
    int high_;
    int step_;
};

// The edit's text as a signed number; false when it holds none.
bool ParseInt(const QString& text, std::int32_t* value);
// The save direction of an integer field: the number, or 0 with a beep and the focus on the
// edit, and false, which ends the page's exchange there.
bool ReadIntField(QLineEdit* edit, std::int32_t& field);
// The page's range check of a field: the numeric-value or the range message over the page and
// the focus on the edit when it fails.
bool CheckIntField(QWidget* page, QLineEdit* edit, std::int32_t low, std::int32_t high);
// A message of this module's pages (the suite's caption, warning icon) over owner.
void ShowQueueMessage(QWidget* owner, const QString& text);

} // namespace KELvo::Queue
