// The user directory as a table of user accounts, found by their ID without regard to the
// case of its letters (as the directory finds them). While a ScopedFakeAccountBook lives,
// creating AccountBook by its class id gives an object over its table; everything but
// GetObject of a user, FindObject of a user by its ID or its account name (with or without
// the domain) and of a user or any object by its SID, ListObjects of the users (in the order added), a user's display name and
// description (stored by SetInfo), GetObject of the server's users
// group by its well-known name "KelvoUsers" (its members kept in the table) and the object
// picker's SelectUsers (the accounts the test chose, in its order) answers E_NOTIMPL.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Testing {

struct FakeAccount {
    std::u16string id;
    std::u16string sid;
    std::u16string displayName;
    std::u16string accountName; // domain, backslash, name
};

class FakeAccountTable {
public:
    void Add(FakeAccount account);
    // False when no account has the ID.
    bool Find(std::u16string_view id, FakeAccount* out) const;
    // The first account whose account name, or its part after the backslash, is the name
    // (letters in any case); false when there is none.
    bool FindByAccountName(std::u16string_view name, FakeAccount* out) const;
    // The first account of the SID (exactly as given); false when there is none.
    bool FindBySid(std::u16string_view sid, FakeAccount* out) const;
    std::vector<FakeAccount> All() const;
    // An account's display name and description as SetInfo of its object stores them; the
    // description is empty until one is stored.
    void Update(const FakeAccount& account, const std::u16string& description);
    std::u16string Description(std::u16string_view id) const;

    // What the picker answers next: the accounts of these IDs, in this order (an ID the
    // table does not have is left out). Nothing set: an empty choice.
    void SetChoice(std::vector<std::u16string> ids);
    std::vector<FakeAccount> Choice() const;
    // The members of the users group, by account ID as added (letters in any case match).
    bool IsMember(std::u16string_view id) const;
    void AddMember(std::u16string_view id);
    void RemoveMember(std::u16string_view id);

private:
    mutable std::mutex mutex_;
    std::vector<FakeAccount> accounts_;
    // The first account of each ID, by the ID in lower case: a directory of thousands of
    // people is looked up once per person imported.
    std::unordered_map<std::u16string, std::size_t> firstById_;
    std::unordered_map<std::u16string, std::u16string> descriptions_; // by folded ID
    std::vector<std::u16string> choice_;
    std::vector<std::u16string> members_; // folded IDs
};

class ScopedFakeAccountBook {
public:
    ScopedFakeAccountBook();
    ~ScopedFakeAccountBook();
    ScopedFakeAccountBook(const ScopedFakeAccountBook&) = delete;
    ScopedFakeAccountBook& operator=(const ScopedFakeAccountBook&) = delete;

    FakeAccountTable& Table() { return table_; }

private:
    FakeAccountTable table_;
    Platform::DWORD cookie_ = 0;
};

} // namespace Testing
