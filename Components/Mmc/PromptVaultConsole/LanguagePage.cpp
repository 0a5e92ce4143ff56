/*
 * Shows the store's default language for the "System" owner in a combo box and writes the choice
 * back on Apply. LoadPage reads the current value, fills the box in name order and connects the
 * change handler last; ApplyPage opens the store anew and saves the language id kept with the
 * chosen entry. If the store cannot be read the box stays empty, and an empty choice is refused.
 * The locale dialog at the end passes the same language table to the shared selection dialog.
 */
#include "Components/Mmc/PromptVaultConsole/LanguagePage.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/PromptVaultConsole/LocaleTable.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultConsoleStrings.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultDocument.h"
#include "Components/Mmc/PromptVaultConsole/PromptVaultSnapin.h"
#include "Platform/Ui/Prompter.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>

namespace KELvo::PromptVaultConsole {

using namespace Platform;

namespace {

constexpr int kLanguagePageId = 104;
constexpr int kLanguageComboId = 243;

// LoadPage and ApplyPage must name the same owner, or the page would show one owner's language and
// save another's.
const Bstr& SystemOwner()
{
    static const Bstr owner(u"System");
    return owner;
}

} // namespace

CRootPropertyPage::CRootPropertyPage(QWidget* parent)
    : CBasePageEx(kLanguagePageId, Q(IDS_PAGE_LANGUAGE), QString::fromStdU16String(kHelpTopic), parent)
{
    SetMessageTexts(Q(IDS_PROJNAME), QString());
}

void CRootPropertyPage::SetupControls()
{
    auto* layout = new QGridLayout(this);
    auto* label = new QLabel(Q(IDS_DEFAULT_LANGUAGE_LABEL), this);
    languages_ = new QComboBox(this);
    languages_->setObjectName(QString::number(kLanguageComboId));
    label->setBuddy(languages_);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* note = new QLabel(Q(IDS_DEFAULT_LANGUAGE_NOTE), this);
    note->setWordWrap(true);
    layout->addWidget(label, 0, 0, 1, 2);
    layout->addWidget(languages_, 1, 0, 1, 2);
    layout->addWidget(icon, 2, 0, Qt::AlignTop);
    layout->addWidget(note, 2, 1, Qt::AlignTop);
    layout->setRowStretch(3, 1);
    layout->setColumnStretch(1, 1);
}

void CRootPropertyPage::LoadPage()
{
    ComPtr<IPromptVault> vault;
    if (FAILED(OpenPromptVault(true, vault.Put()))) return;
    std::int32_t current = 0;
    if (FAILED(vault->get_DefaultLanguage(SystemOwner(), &current))) {
        ShowError(Q(IDS_ERR_READING));
        return;
    }
    // The names sorted as the list shows them; each entry keeps its language.
    std::vector<LocaleEntry> entries = LocaleEntries();
    std::stable_sort(entries.begin(), entries.end(), [](const LocaleEntry& a, const LocaleEntry& b) {
        return QString::fromStdString(a.name).localeAwareCompare(QString::fromStdString(b.name)) < 0;
    });
    const QSignalBlocker quiet(languages_);
    for (const LocaleEntry& entry : entries) languages_->addItem(QString::fromStdString(entry.name), entry.id);
    // A language outside the table, such as 2057, makes findData return -1, which leaves the box
    // without a choice until the user picks one.
    languages_->setCurrentIndex(languages_->findData(current));
    // Connected after the box is filled and set, so loading the page does not mark it modified.
    connect(languages_, &QComboBox::currentIndexChanged, this, [this] { MarkModified(); });
}

bool CRootPropertyPage::OnApply()
{
    // Raised before the base class runs, so an untouched page goes through the same apply as a
    // changed one. A page not yet initialised is left alone, since languages_ may still be null.
    if (IsInitialised() && !IsModified()) SetModified(true);
    return CBasePageEx::OnApply();
}

bool CRootPropertyPage::ApplyPage()
{
    ComPtr<IPromptVault> vault;
    if (FAILED(OpenPromptVault(true, vault.Put()))) return false;
    if (languages_->currentIndex() < 0) return false;
    if (FAILED(vault->put_DefaultLanguage(SystemOwner(), languages_->currentData().toInt()))) {
        ShowError(Q(IDS_ERR_SAVING));
        return false;
    }
    return true;
}

namespace {

std::vector<std::uint16_t> ConsoleLanguages()
{
    std::vector<std::uint16_t> ids;
    // The table's ids all fit in 16 bits, so the mask loses nothing: 3098 stays 3098.
    for (const std::int32_t id : kLocaleTable) ids.push_back(static_cast<std::uint16_t>(id & 0xFFFF));
    return ids;
}

} // namespace

CSelectLocaleDlg::CSelectLocaleDlg(std::vector<std::uint16_t> excluded, QWidget* parent)
    : SelectLocaleDialog(std::move(excluded), ConsoleLanguages(), parent)
{
    // Sorts by the shown text, so "Language Neutral" does not keep the first place it has in the
    // table.
    List()->setSortingEnabled(true);
    List()->sortItems();
}

} // namespace KELvo::PromptVaultConsole
