// The pages side of the call-center actions (the states are QueueFramework.h): their texts and
// pictures, the views every state class's pages build on, the pages' base behaviour (checks
// at Apply, help by dialog, the call-center help reference), the two general pages, and the
// integer fields with their spin buttons.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/StatePages.h"
#include "Components/ScenarioEditor/FlowStepQueue/QueueFramework.h"

#include <QImage>
#include <QWidget>

#include <type_traits>
#include <vector>

class QLineEdit;

namespace KELvo::Queue {

using Platform::Ui::IPropertySheetCallback;

// A string of the call-center actions' table in the module's language.
QString QueueText(unsigned id);
// The picture of a resource id at 16 or 32 pixels (drawn, one colour per id).
QImage QueueImage(int id, int size);

// The topic of a page's dialog in the call-center help file.
QString HelpTopicForDialog(int dialogId);

// Adds pages to the sheet in order; pages without a callback are deleted and E_POINTER is the
// result (S_OK when there are none). A page the callback refuses ends the adding: the callback
// deleted it, the ones after it are deleted here, and the refusal is raised.
HRESULT AddQueuePages(std::vector<FlowStep::CBasePropPage*> pages, IPropertySheetCallback* callback);

// The views of a call-center state class: the action's picture, also its transitions', the
// pages the class makes, and what its general page (GeneralPage) and its transition pages
// exchange with the state: the settings both hold (Data; none when void) besides the name and
// description, and whatever else a class adds.
template <class State, class GeneralPage, class Data = void>
class CQueueStatePages : public FlowStep::CStatePages<State> {
public:
    CQueueStatePages(int bitmap16, int bitmap32, bool transitionPictures = true)
    {
        this->SetBitmaps(QueueImage(bitmap16, 16), QueueImage(bitmap32, 32));
        if (transitionPictures) this->AddTransitionBitmaps(QueueImage(bitmap16, 16), QueueImage(bitmap32, 32));
    }

    // The pages of the action (real < 0) or of a real transition; none for other numbers.
    virtual std::vector<FlowStep::CBasePropPage*> MakePages(State& state, std::int32_t real) const = 0;
    // What the general page shows of the state besides its name and description, and what it
    // gives back.
    virtual void LoadGeneral(State& state, GeneralPage& page) const
    {
        if constexpr (!std::is_void_v<Data>) static_cast<Data&>(page) = static_cast<const Data&>(state);
        (void)state, (void)page;
    }
    virtual void SaveGeneral(State& state, GeneralPage& page) const
    {
        if constexpr (!std::is_void_v<Data>) static_cast<Data&>(state) = static_cast<const Data&>(page);
        (void)state, (void)page;
    }

    HRESULT Pages(State& state, IPropertySheetCallback* callback, std::int32_t shown) const override
    {
        const std::int32_t real = state.RealTransition(shown);
        return AddQueuePages(MakePages(state, real < 0 ? -1 : real), callback);
    }
    void Load(State& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real < 0) {
            if (auto* general = dynamic_cast<GeneralPage*>(page)) {
                FlowStep::LoadActionGeneralPage(state, *general);
                LoadGeneral(state, *general);
            }
        } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
            FlowStep::LoadSimpleTransitionPage(state, *transition);
        }
    }
    void Save(State& state, CPageInterface* page, std::int32_t real, std::int32_t) const override
    {
        if (real < 0) {
            if (auto* general = dynamic_cast<GeneralPage*>(page)) {
                FlowStep::SaveActionGeneralPage(state, *general);
                SaveGeneral(state, *general);
            }
        } else if (auto* transition = dynamic_cast<FlowStep::CSimpleTransitionGeneralPage*>(page)) {
            FlowStep::SaveSimpleTransitionPage(state, *transition);
        }
    }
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
