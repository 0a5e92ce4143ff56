#include "Components/Mmc/ServerConsole/Users/ImportLoop.h"

#include "Components/Mmc/ServerConsole/ErrorTexts.h"
#include "Components/Mmc/ServerConsole/MultiDelete.h"
#include "Components/Mmc/ServerConsole/ServerConsoleText.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

// What holds for the rest of one run.
struct ImportFlags {
    bool addSilently = false; // group failures are no longer asked about
    bool last = false;        // the account is the last of the selection
};

void SetStatus(IImportSite& site, const std::u16string& text)
{
    try {
        site.SetStatusText(text);
    } catch (const ComError&) {
        // The status bar is a courtesy: the import goes on.
    }
}

// Puts the account into the group unless it is there; true when this run added it.
bool JoinGroup(IImportDirectory& directory, IImportSite& site, const std::u16string& id, const std::u16string& name,
               ImportFlags& flags)
{
    if (KeyState().ShiftDown() || directory.IsMember(id)) return false;
    try {
        directory.AddMember(id);
        return true;
    } catch (const ComError& e) {
        if (flags.addSilently) return false;
        const std::u16string failure = FormatText(IDS_CANT_ADD_TO_GROUP, {name, ComErrorText(e)});
        const auto answer =
            site.Ask(failure + Text(flags.last ? IDS_IMPORT_ANYWAY : IDS_IMPORT_ALL_QUESTION), !flags.last);
        if (answer == IImportSite::Answer::Cancel || (flags.last && answer == IImportSite::Answer::No))
            throw ComError(e.Error(), failure);
        if (!flags.last && answer == IImportSite::Answer::Yes) flags.addSilently = true;
        return false;
    }
}

void ImportAccount(IImportDirectory& directory, IImportStore& store, IImportSite& site, std::size_t index,
                   ImportFlags& flags)
{
    const std::u16string id = directory.AccountId(index);
    const std::u16string name = directory.DisplayName(index);
    const bool joined = JoinGroup(directory, site, id, name, flags);
    try {
        store.AddUser(id);
    } catch (const ComError&) {
        // Nothing of a user that could not be made stays behind in the directory.
        if (joined) {
            try {
                directory.RemoveMember(id);
            } catch (const ComError&) {
                // The user's own failure is the one to tell.
            }
        }
        throw;
    }
}

} // namespace

HRESULT ImportUsers(IImportDirectory& directory, IImportStore& store, IImportSite& site)
{
    std::size_t count = 0;
    try {
        count = directory.Count();
    } catch (const ComError& e) {
        site.ReportError(e);
        return S_OK;
    }
    if (count == 0) return S_OK;
    const bool status = site.HasStatus();
    std::size_t index = 0;
    bool cancelled = false;
    bool begun = false;
    try {
        const std::set<std::u16string> existing = store.UserIds();
        store.Begin();
        begun = true;
        ImportFlags flags;
        for (; index < count; ++index) {
            const long long n = static_cast<long long>(count), i = static_cast<long long>(index);
            if (status) SetStatus(site, FormatText(IDS_IMPORT_PROGRESS, {(i + 1) * 100 / n, i + 1, n}));
            if (existing.count(directory.AccountId(index))) continue;
            std::u16string name = directory.DisplayName(index);
            if (KeyState().EscapeDown() && site.Ask(Text(IDS_IMPORT_BREAK), false) == IImportSite::Answer::Yes) {
                cancelled = true;
                break;
            }
            flags.last = index + 1 == count;
            try {
                ImportAccount(directory, store, site, index, flags);
            } catch (const ComError& e) {
                if (name.empty()) name = Text(IDS_NO_USER_NAME);
                const std::u16string text = FormatText(IDS_CANT_IMPORT_USER, {name, ComErrorText(e)});
                if (flags.last) {
                    site.ShowMessage(text);
                } else if (site.Ask(text + Text(IDS_CONTINUE_QUESTION), false) == IImportSite::Answer::No) {
                    cancelled = true;
                    break;
                }
            }
        }
        // What was made before a break or a No stays.
        store.Commit();
    } catch (const ComError& e) {
        site.ReportError(e);
        if (begun) {
            try {
                store.Rollback();
            } catch (const ComError&) {
                // The first failure is the one shown.
            }
        }
    }
    if (status)
        SetStatus(site, FormatText(cancelled ? IDS_IMPORT_CANCELED : IDS_IMPORT_DONE, {static_cast<long long>(index)}));
    site.Reload();
    return S_OK;
}

} // namespace KELvo::ServerConsole
