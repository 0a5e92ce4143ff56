// Importing directory accounts as server users: each chosen account joins the server's users
// group (unless Shift is held) and gets a user in the configuration, inside one edit
// transaction; accounts that already are users are passed over. The progress goes to the
// status bar, held Esc asks whether to stop, a failing account asks whether to go on, and
// the list is reloaded at the end. An account that this run put into the group and whose
// user then could not be made is taken out again.
#pragma once
#include "Platform/Com/ErrorInfo.h"

#include <cstddef>
#include <set>
#include <string>

namespace KELvo::ServerConsole {

// The accounts the administrator chose, and the users group of the directory. Reads and
// changes raise a ComError with the directory's text when they fail.
class IImportDirectory {
public:
    virtual ~IImportDirectory() = default;
    virtual std::size_t Count() = 0;
    virtual std::u16string AccountId(std::size_t index) = 0;
    // Empty when the directory gives no name.
    virtual std::u16string DisplayName(std::size_t index) = 0;
    virtual bool IsMember(const std::u16string& id) = 0;
    virtual void AddMember(const std::u16string& id) = 0;
    virtual void RemoveMember(const std::u16string& id) = 0;
};

// The configuration: the users it has, and the transaction the new ones are made in.
class IImportStore {
public:
    virtual ~IImportStore() = default;
    // The identifiers of every user (any type).
    virtual std::set<std::u16string> UserIds() = 0;
    virtual void Begin() = 0;
    // A normal user for the account.
    virtual void AddUser(const std::u16string& accountId) = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

// The console's side: the status bar, the questions and the reload of the list.
class IImportSite {
public:
    enum class Answer { Yes, No, Cancel };
    virtual ~IImportSite() = default;
    virtual bool HasStatus() = 0;
    // A failure of the status text is not an error of the import.
    virtual void SetStatusText(const std::u16string& text) = 0;
    virtual Answer Ask(const std::u16string& text, bool withCancel) = 0;
    virtual void ShowMessage(const std::u16string& text) = 0;
    virtual void ReportError(const Platform::ComError& error) = 0;
    virtual void Reload() = 0;
};

// One run of the command. Chosen nothing: nothing happens. Always S_OK: failures are shown.
Platform::HRESULT ImportUsers(IImportDirectory& directory, IImportStore& store, IImportSite& site);

} // namespace KELvo::ServerConsole
