// The Prompt action's pages: the list of prompt lines with the repository's browser that
// the pages picking prompts share, and the player's general page.
#pragma once
#include "Components/ScenarioEditor/FlowStep/BasePropPage.h"
#include "Components/ScenarioEditor/FlowStep/PlayerState.h"
#include "Components/PromptVault/Browser/PromptVaultBrowser.h"

class QAction;
class QCheckBox;
class QToolBar;
class QTreeWidget;

namespace KELvo::FlowStep {

// One line of a prompt list: its caption, the prompt item, its display name and service.
struct CPromptEntry {
    unsigned captionId = 0;
    Bstr item;
    Bstr displayName;
    Bstr service;
};

// The display name of a prompt through the browser, as the repository's "System" user; the
// failure text naming the item when the browser cannot name it.
Bstr PromptDisplayName(IPromptVaultBrowser* browser, const Bstr& service, const Bstr& item);

// The list of prompt lines with its toolbar (Play, Delete, Browse) and the repository's
// browser, shared by the pages that pick prompts. Without a browser (it could not be made)
// the list shows the items themselves and neither browses nor plays.
class CPromptList : public QWidget {
    Q_OBJECT
public:
    explicit CPromptList(QWidget* parent);

    std::vector<CPromptEntry> lines;
    // Names are looked up only for lines with a service as well as an item.
    bool namesNeedService = false;
    // Browsing starts in the service of the first line that has one.
    bool browseFromFirstService = false;
    // The lines share one service: browsing starts in the line's own service, else in that of
    // the first line with one, and offers another only while no other line has one (or
    // always with allowServiceChoice).
    bool shareService = false;
    bool allowServiceChoice = false;

    // Makes the browser; false (and a message once, over owner) when it cannot be made.
    bool CreateBrowser(QWidget* owner);
    // Looks the display names up again and refills the list.
    void Reload();
    void Fill();
    void UpdateToolbar();
    int Selected() const;
    void Select(int line);

    void Browse();
    void Play();
    void Delete();

    QTreeWidget* List() const { return list_; }
    // The browser CreateBrowser made (null without one), for other lists of the same page.
    IPromptVaultBrowser* Browser() const { return browser_.Get(); }
    QAction* PlayAction() const { return play_; }
    QAction* DeleteAction() const { return delete_; }
    QAction* BrowseAction() const { return browse_; }

signals:
    void Changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Bstr DisplayNameOf(const CPromptEntry& line);

    QToolBar* toolbar_;
    QTreeWidget* list_;
    QAction* play_;
    QAction* delete_;
    QAction* browse_;
    ComPtr<IPromptVaultBrowser> browser_;
};

class CPlayerGeneralPage : public CBasePropPage {
    Q_OBJECT
public:
    static constexpr int kDialogId = 153;
    CPlayerGeneralPage(CStateInterface* state, std::int32_t flag);

    Bstr displayName;
    Bstr description;
    bool interruptByDtmf = false;
    CPromptList* Prompts() const { return prompts_; }

    bool ValidatePage() override;

protected:
    void InitPage() override;
    void FieldsToControls() override;
    void ControlsToFields() override;
    void StateMessage(std::int32_t wParam, std::int32_t lParam) override;

private:
    CPromptList* prompts_;
    QCheckBox* dtmf_;
};

} // namespace KELvo::FlowStep
