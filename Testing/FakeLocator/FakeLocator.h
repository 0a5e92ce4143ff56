// The user locator held in memory, for the tests of the components that ask it who users
// are, who owns a line and who logs on where. A test fills it with users, lines and
// terminals; while the FakeLocator lives, creating LocationManager or
// LocationManagerLocalFactory by class id in the test process gives the one fake locator.
//
// It answers as the locator does: keys match without regard to (ASCII) case, a key that
// matches nothing gives LME_OBJECT_NOT_FOUND, null out pointers give E_INVALIDARG, records
// are live objects (a change made through the fake is read through records handed out
// before), collections and enumerators are lists taken when they are made. Lists keep the
// order in which the test added the records.
//
// Events reach a subscriber only for the bits of the filter its cookie was given with
// SetEventFilter; they are delivered synchronously on the thread that raises them, with no
// lock of the fake held, so a subscriber may call back. SetEventFilter tells the current
// state again for the added and logon bits. LogonUser and LogoffUser take effect at once
// and raise their logoff and logon events, as the locator does once their commit is in.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Platform/Com/ComPtr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Testing {

class FakeLocator {
public:
    FakeLocator();
    ~FakeLocator();
    FakeLocator(const FakeLocator&) = delete;
    FakeLocator& operator=(const FakeLocator&) = delete;

    // The locator every creation in the process hands out.
    Platform::ComPtr<KELvo::ILocationManager> Locator() const;

    // Users. strAdGuid and strSID always answer strUserId; a user added with an id the
    // fake holds replaces that user's values in place. A user without terminal type works
    // at its own telephone (LM_TERMINAL_STATIC).
    void AddUser(const KELvo::LmUserInfo& user);
    void AddUser(std::u16string_view userId, std::u16string_view displayName, std::u16string_view dialableAddress,
                 std::u16string_view voiceMail = {});
    void RemoveUser(std::u16string_view userId);
    void SetAccessRight(std::u16string_view userId, std::u16string_view right, bool granted);

    // Lines, by line id; the same rules.
    void AddLine(const KELvo::LmLineInfo& line);
    void RemoveLine(std::u16string_view lineId);
    // The owner's user id; empty: the line has no owner.
    void SetOwner(std::u16string_view lineId, std::u16string_view userId);
    // A user's line at her number, as the locator knows a user's extension: the line, the user
    // (of that display name and dialable address) and her ownership of it, each added or
    // replaced.
    void AddUserAtLine(std::u16string_view lineId, std::u16string_view number, std::u16string_view userId,
                       std::u16string_view displayName);

    // Terminals, by dialable number. The users at a terminal are those whose strTerminal
    // names it.
    void AddTerminal(const KELvo::LmTerminalInfo& terminal);
    void RemoveTerminal(std::u16string_view number);

    // Raises an event to the subscribers whose filter has its bit. The user and the line
    // are the fake's records of those ids (empty: null); the terminal number is passed on
    // as given (empty: null).
    void Fire(KELvo::LM_EVENT event, std::u16string_view userId, std::u16string_view lineId,
              std::u16string_view terminalNumber);

    // The current subscribers by cookie, each with its filter (none until SetEventFilter).
    std::map<Platform::DWORD, std::optional<std::int32_t>> Subscribers() const;
    // Every SetEventFilter call in order: cookie and mask.
    std::vector<std::pair<Platform::DWORD, std::int32_t>> FilterCalls() const;

    // Failures on demand; S_OK ends them.
    void FailCreation(Platform::HRESULT hr); // creating either class by class id
    void FailLocus(Platform::HRESULT hr);    // the factory's Locus
    void FailAdvise(Platform::HRESULT hr);   // Advise of the connection point
    // Every getter of that member (such as u"UserId" or u"DialableNumber") of every record.
    void FailReads(std::u16string_view member, Platform::HRESULT hr);
    // The success code _GetOwnerInfo gives with a record it filled (S_OK until told).
    void AnswerOwnerInfoWith(Platform::HRESULT code);

    struct State;

private:
    std::shared_ptr<State> state_;
    Platform::DWORD managerCookie_ = 0;
    Platform::DWORD factoryCookie_ = 0;
};

} // namespace Testing
