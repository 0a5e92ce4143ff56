/*
 * Runs property pages as the steps of a QWizard instead of as tabs. AddPage wraps each page in a
 * frame and files it under an id in pages_; the frame turns QWizard's initializePage into
 * OnSetActive, and validateCurrentPage turns leaving by Next or Finish into OnKillActive. The
 * buttons a page asks for are kept per id and applied after each page change. OnApply runs only in
 * done(), for the visited pages in order, while a cancel gives the pages OnReset. The callback
 * lets other objects add and remove pages through the interface a tabbed sheet offers too.
 */
#include "Platform/Ui/WizardSheet.h"

#include "Platform/Com/Object.h"
#include "Platform/Ui/PropertySheet.h"
#include "Platform/Ui/SheetCallback.h"
#include "Platform/Ui/UiStrings.h" // generated: the buttons' texts
#include "Platform/Ui/UiTexts.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVBoxLayout>
#include <QWizardPage>

namespace Platform::Ui {

namespace {

// The wizard's frame around one property page.
class CWizardFrame final : public QWizardPage {
public:
    explicit CWizardFrame(CPropertyPage* page) : page_(page)
    {
        setTitle(page->windowTitle());
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the page a child of the frame, so deleting the frame deletes the page,
        // and Of() can walk from the page up to the wizard.
        layout->addWidget(page);
    }
    // Runs when the wizard's start or Next leads here, not when Back returns.
    void initializePage() override { page_->OnSetActive(); }
    // Back keeps what the page holds, as a property sheet keeps a page's values.
    void cleanupPage() override {}

private:
    CPropertyPage* page_;
};

class CWizardCallback final : public ComObject<CWizardCallback, IPropertySheetCallback> {
public:
    static constexpr bool aggregatable = false;
    explicit CWizardCallback(CWizardSheet* wizard) : wizard_(wizard) {}

    HRESULT AddPage(CPropertyPage* page) override
    {
        if (!page) return E_INVALIDARG;
        if (!wizard_) {
            delete page;
            return E_UNEXPECTED;
        }
        wizard_->AddPage(page);
        return S_OK;
    }
    HRESULT RemovePage(CPropertyPage* page) override
    {
        if (!page || !wizard_) return E_INVALIDARG;
        for (int id : wizard_->pageIds())
            if (wizard_->Page(id) == page) {
                QWizardPage* frame = wizard_->page(id);
                wizard_->removePage(id);
                // removePage only takes the frame out of the wizard; it does not delete it.
                delete frame;
                return S_OK;
            }
        return E_INVALIDARG;
    }

private:
    QPointer<CWizardSheet> wizard_;
};

} // namespace

CWizardSheet::CWizardSheet(const QString& title, QWidget* parent) : QWizard(parent)
{
    setWindowTitle(title);
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, false);
    const auto text = [](unsigned id) { return ModuleText(EventLog::ThisModule(), id); };
    setButtonText(QWizard::BackButton, text(IDS_WIZARD_BACK));
    setButtonText(QWizard::NextButton, text(IDS_WIZARD_NEXT));
    setButtonText(QWizard::FinishButton, text(IDS_WIZARD_FINISH));
    setButtonText(QWizard::CancelButton, text(IDS_SHEET_CANCEL));
    setButtonText(QWizard::HelpButton, text(IDS_WIZARD_HELP));
    // The wizard sets its buttons when a page is shown, and this runs after it.
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        const auto it = pageButtons_.find(id);
        // A page without an entry counts as 0, which leaves the buttons to QWizard.
        buttons_ = it == pageButtons_.end() ? 0 : it->second;
        ApplyButtons();
    });
}

CWizardSheet* CWizardSheet::Of(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* wizard = qobject_cast<CWizardSheet*>(w)) return wizard;
    return nullptr;
}

void CWizardSheet::SetWizardButtons(CPropertyPage* page, unsigned buttons)
{
    for (const auto& [id, p] : pages_) {
        if (p != page) continue;
        // Stored for the current page too: Back returns to it without OnSetActive, and this value
        // then sets its buttons again.
        pageButtons_[id] = buttons;
        // A page being shown asks before the wizard has switched to it: applied then.
        if (id == currentId()) {
            buttons_ = buttons;
            ApplyButtons();
        }
    }
}

void CWizardSheet::ApplyButtons()
{
    if (!buttons_) {
        if (testOption(QWizard::HaveFinishButtonOnEarlyPages)) setOption(QWizard::HaveFinishButtonOnEarlyPages, false);
        if (testOption(QWizard::HaveNextButtonOnLastPage)) setOption(QWizard::HaveNextButtonOnLastPage, false);
        return;
    }
    const bool finishAlone = (buttons_ & kWizardFinish) != 0;
    // The options go first, since changing one makes QWizard lay out its buttons again, which
    // could undo the states set below. With kWizardBack and kWizardFinish, Back and Finish are
    // enabled and Next is hidden; with kWizardBack and kWizardNext, Finish is hidden.
    setOption(QWizard::HaveFinishButtonOnEarlyPages, finishAlone);
    // A last page that runs its work on Next keeps Next.
    setOption(QWizard::HaveNextButtonOnLastPage, !finishAlone);
    if (QAbstractButton* b = button(QWizard::BackButton)) b->setEnabled((buttons_ & kWizardBack) != 0);
    if (QAbstractButton* b = button(QWizard::NextButton)) {
        b->setEnabled((buttons_ & kWizardNext) != 0);
        b->setVisible(!finishAlone);
    }
    if (QAbstractButton* b = button(QWizard::FinishButton)) {
        b->setVisible(finishAlone);
        b->setEnabled(finishAlone);
    }
}

void CWizardSheet::CancelToClose()
{
    // Only the text changes; the button still rejects, and the pages still get OnReset.
    setButtonText(QWizard::CancelButton, ModuleText(EventLog::ThisModule(), IDS_SHEET_CLOSE));
}

CPropertyPage* CWizardSheet::QuerySiblings(int kind) const
{
    // Pages are asked in id order, visited or not, and the first to answer wins.
    for (const auto& [id, page] : pages_)
        if (page && page->AnswersSibling(kind)) return page.data();
    return nullptr;
}

int CWizardSheet::AddPage(CPropertyPage* page, int id)
{
    // A negative id asks for the next free one: after pages 0, 1 and 5 it is 6.
    if (id < 0) id = pages_.empty() ? 0 : pages_.rbegin()->first + 1;
    pages_[id] = page;
    setPage(id, new CWizardFrame(page));
    return id;
}

CPropertyPage* CWizardSheet::Page(int id) const
{
    const auto it = pages_.find(id);
    return it == pages_.end() ? nullptr : it->second.data();
}

bool CWizardSheet::validateCurrentPage()
{
    CPropertyPage* page = ActivePage();
    // Back does not come through here, so a page can refuse Next and Finish only.
    return !page || page->OnKillActive();
}

void CWizardSheet::done(int result)
{
    if (result == QDialog::Rejected) {
        for (const auto& [id, page] : pages_)
            if (page) page->OnReset();
        QDialog::done(result);
        return;
    }
    if (!validateCurrentPage()) return;
    // With pages 0, 2 and 5 visited and 2 refusing, back() runs once, from 5 to 2. Page 5 has not
    // applied; page 0 has, and applies again at the next Finish.
    for (int id : visitedIds())
        if (CPropertyPage* page = Page(id); page && !page->OnApply()) {
            // Back to the page that refused; the wizard stays open.
            while (currentId() != id && currentId() != -1 && currentId() != startId()) back();
            return;
        }
    // Past QWizard's own, which would ask the page to be left a second time.
    QDialog::done(result);
}

ComPtr<IPropertySheetCallback> MakeWizardCallback(CWizardSheet* wizard) { return CWizardCallback::Make(wizard); }

} // namespace Platform::Ui
