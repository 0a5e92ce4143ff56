/*
 * Pages report changes upward, and the sheet calls them back at each step. Pages reported as
 * changed are listed in changed_, which decides whether Apply is enabled. The tab widget announces
 * a switch only after it has happened, so current_ keeps the page last accepted as active, and
 * switching_ marks moves the sheet makes itself, which ask no page. OK and Apply share ApplyPages:
 * OnKillActive for the active page, then OnApply for the pages in tab order. Cancelling ends in
 * reject(), where the pages get OnReset.
 */
#include "Platform/Ui/PropertySheet.h"

#include "Platform/Ui/UiStrings.h" // generated: the buttons' texts
#include "Platform/Ui/UiTexts.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace Platform::Ui {

CPropertySheet* CPropertyPage::Sheet() const
{
    // QTabWidget keeps its pages inside an inner stack widget, so the sheet is not the direct
    // parent and the walk has to go on upward.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* sheet = qobject_cast<CPropertySheet*>(w)) return sheet;
    return nullptr;
}

void CPropertyPage::SetModified(bool modified)
{
    modified_ = modified;
    if (CPropertySheet* sheet = Sheet()) sheet->PageModified(this, modified);
}

CPropertySheet::CPropertySheet(const QString& title, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    auto* box = new QDialogButtonBox(this);
    ok_ = box->addButton(QDialogButtonBox::Ok);
    cancel_ = box->addButton(QDialogButtonBox::Cancel);
    apply_ = box->addButton(QDialogButtonBox::Apply);
    help_ = box->addButton(QDialogButtonBox::Help);
    const auto text = [](unsigned id) { return ModuleText(EventLog::ThisModule(), id); };
    ok_->setText(text(IDS_SHEET_OK));
    cancel_->setText(text(IDS_SHEET_CANCEL));
    apply_->setText(text(IDS_SHEET_APPLY));
    help_->setText(text(IDS_SHEET_HELP));
    // The pages' own buttons take Enter; the sheet closes only on OK.
    ok_->setAutoDefault(false);
    apply_->setEnabled(false);
    layout->addWidget(box);
    connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(help_, &QPushButton::clicked, this, [this] { Help(); });
    // Connected before any page exists, so the first AddPage comes through OnTabChanged too and
    // its page gets OnSetActive.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { OnTabChanged(index); });
}

CPropertySheet::~CPropertySheet() = default;

void CPropertySheet::AddPage(CPropertyPage* page)
{
    if (!page) return;
    tabs_->addTab(page, page->windowTitle());
    // A page changed before it was added had no sheet to tell.
    if (page->IsModified()) PageModified(page, true);
}

void CPropertySheet::RemovePage(CPropertyPage* page)
{
    const int index = tabs_->indexOf(page);
    if (index < 0) return;
    PageModified(page, false);
    // Removing a tab shifts the indexes after it, so OnTabChanged could find the wrong page under
    // current_; the flag holds it off until current_ is read again.
    switching_ = true;
    tabs_->removeTab(index);
    switching_ = false;
    current_ = tabs_->currentIndex();
    delete page;
}

int CPropertySheet::PageCount() const { return tabs_->count(); }

CPropertyPage* CPropertySheet::Page(int index) const { return qobject_cast<CPropertyPage*>(tabs_->widget(index)); }

CPropertyPage* CPropertySheet::ActivePage() const { return Page(tabs_->currentIndex()); }

bool CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= tabs_->count()) return false;
    tabs_->setCurrentIndex(index);
    // A refusal has already moved the tab back: going from 0 to 2, a page 0 that refuses leaves
    // currentIndex() at 0, and this is false.
    return tabs_->currentIndex() == index;
}

bool CPropertySheet::IsChanged(CPropertyPage* page) const
{
    return std::find(changed_.begin(), changed_.end(), page) != changed_.end();
}

void CPropertySheet::PageModified(CPropertyPage* page, bool modified)
{
    // Dropping the old entry first keeps a page in the list at most once; entries of deleted pages
    // go with it.
    std::erase_if(changed_, [page](const QPointer<CPropertyPage>& p) { return !p || p == page; });
    if (modified) changed_.emplace_back(page);
    apply_->setEnabled(!changed_.empty());
}

void CPropertySheet::OnTabChanged(int index)
{
    if (switching_) return;
    CPropertyPage* left = Page(current_);
    if (left && current_ != index && !left->OnKillActive()) {
        // The page refused to be left: back to it.
        switching_ = true;
        tabs_->setCurrentIndex(current_);
        switching_ = false;
        return;
    }
    current_ = index;
    if (CPropertyPage* page = Page(index)) page->OnSetActive();
}

bool CPropertySheet::ApplyPages()
{
    if (CPropertyPage* active = ActivePage(); active && !active->OnKillActive()) return false;
    for (int i = 0; i < tabs_->count(); ++i) {
        // OnApply may delete the page it runs on, and a QPointer then turns null.
        QPointer<CPropertyPage> page = Page(i);
        if (!page) continue;
        if (!page->OnApply()) {
            // The sheet moves to the page that refused; the page left is not asked again.
            if (page) {
                switching_ = true;
                tabs_->setCurrentIndex(tabs_->indexOf(page));
                switching_ = false;
                current_ = tabs_->currentIndex();
            }
            return false;
        }
        // An apply may close the sheet or remove pages; what is left is gone through.
        if (closing_) return false;
    }
    return true;
}

bool CPropertySheet::Apply()
{
    if (!ApplyPages()) return false;
    // Applying does not empty changed_; a page leaves the list by calling SetModified(false).
    apply_->setEnabled(!changed_.empty());
    return true;
}

bool CPropertySheet::Ok()
{
    if (!ApplyPages()) return false;
    accept();
    return true;
}

void CPropertySheet::Cancel() { reject(); }

// Escape and closing the window come here as well as Cancel. Every page is reset, changed or not.
void CPropertySheet::reject()
{
    for (int i = 0; i < tabs_->count(); ++i)
        if (CPropertyPage* page = Page(i)) page->OnReset();
    QDialog::reject();
}

void CPropertySheet::Help()
{
    if (CPropertyPage* page = ActivePage()) page->OnHelp(nullptr);
}

void CPropertySheet::CloseAsCancelled()
{
    // Set at once although the closing is queued: an ApplyPages still running stops after the
    // current page, so Ok() does not accept a sheet about to be cancelled.
    closing_ = true;
    QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
}

void CPropertySheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        if (CPropertyPage* page = ActivePage()) {
            // The sheet's own idea of its focused control: it holds also while the sheet is
            // not the active window.
            QWidget* focus = focusWidget();
            page->OnHelp(focus && page->isAncestorOf(focus) ? focus : nullptr);
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace Platform::Ui
