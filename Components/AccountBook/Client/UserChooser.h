// What the object picker asks of the one who chooses: the users the directory mode lets
// the operator choose from, and the choice. The list window of the consoles is one such
// chooser; tests script theirs.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELvo::AccountBookClient {

// Where a user of the listing comes from.
enum UserPickerScopeType : std::uint32_t {
    kScopeTargetComputer = 0x1,
    kScopeUplevelJoinedDomain = 0x2,
    kScopeDownlevelJoinedDomain = 0x4,
    kScopeEnterpriseDomain = 0x8,
    kScopeGlobalCatalog = 0x10,
    kScopeExternalUplevelDomain = 0x20,
    kScopeExternalDownlevelDomain = 0x40,
    kScopeUserEnteredUplevel = 0x100,
    kScopeUserEnteredDownlevel = 0x200,
};

// One user that may be chosen.
struct UserPickerEntry {
    std::u16string name;      // the display name
    std::u16string path;      // the directory path the picker answers with: "WinNT://domain/name"
                              // for the computer's users, "LDAP://<SID=...>" for the directory's
    std::u16string className; // "user"
    std::u16string upn;       // empty when the directory keeps none
    // kScopeTargetComputer for the computer's own users, kScopeUplevelJoinedDomain for the
    // directory server's.
    std::uint32_t scopeType = kScopeTargetComputer;
};

// A scope whose users could not be listed (its directory cannot be reached): the operator
// is told why and chooses from the other scopes.
struct UserPickerScopeError {
    std::uint32_t scopeType = 0;
    Platform::HRESULT error = 0;
    std::u16string description;
};

// What the operator may choose from: the scopes of the directory mode, on the computer that
// serves the directory, several users at once.
struct UserPickerListing {
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_UNKNOWN;
    std::u16string targetComputer;
    std::uint32_t scopeTypes = 0; // UserPickerScopeType bits
    bool multiSelect = true;
    // The computer's users, then (with a domain) the directory server's, each in the order
    // the provider lists them.
    std::vector<UserPickerEntry> users;
    // Scopes left out because their listing failed; never all of them (then nothing is shown
    // and the picker fails with the first error).
    std::vector<UserPickerScopeError> unavailable;
};

class IUserChooser {
public:
    virtual ~IUserChooser() = default;
    // The paths of the chosen users in the order of the choice (entries of the listing),
    // or nothing when the operator cancelled. Runs on the calling thread, without any lock
    // of the directory held.
    virtual std::optional<std::vector<std::u16string>> ChooseUsers(const UserPickerListing& listing) = 0;
};

// The chooser of the process. The directory is a module of its own, loaded through the class
// registry, so a console cannot hand its chooser to the books it makes; instead it registers
// a class object under CLSID_ProcessUserChooser answering IUserChooserSource, and every book
// that was given no chooser of its own asks that one when it makes a picker. In-process only:
// the interface hands out a C++ object.
inline constexpr Platform::CLSID CLSID_ProcessUserChooser = Platform::MakeGuid("{579ADB79-5031-4037-8ECE-1CC56370502D}");

struct IUserChooserSource : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{5FB5F5A7-13D2-4A9F-96FD-ADCB3CAC252B}");
    virtual std::shared_ptr<IUserChooser> UserChooser() = 0;
};

// Registers a chooser as the process's for the lifetime of the object. When several are
// registered at once a book takes one of them; each registration ends only its own.
class CProcessUserChooserRegistration {
public:
    explicit CProcessUserChooserRegistration(std::shared_ptr<IUserChooser> chooser)
    {
        Platform::ComPtr<Source> source = Source::Make(std::move(chooser));
        const Platform::HRESULT hr =
            Platform::CoRegisterClassObject(CLSID_ProcessUserChooser, static_cast<IUserChooserSource*>(source.Get()),
                                            Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_);
        if (Platform::FAILED(hr)) cookie_ = 0;
    }
    ~CProcessUserChooserRegistration()
    {
        if (cookie_ != 0) Platform::CoRevokeClassObject(cookie_);
    }
    CProcessUserChooserRegistration(const CProcessUserChooserRegistration&) = delete;
    CProcessUserChooserRegistration& operator=(const CProcessUserChooserRegistration&) = delete;

    bool Registered() const { return cookie_ != 0; }

private:
    class Source final : public Platform::ComObject<Source, IUserChooserSource> {
    public:
        explicit Source(std::shared_ptr<IUserChooser> chooser) : chooser_(std::move(chooser)) {}
        std::shared_ptr<IUserChooser> UserChooser() override { return chooser_; }

    private:
        const std::shared_ptr<IUserChooser> chooser_;
    };

    Platform::DWORD cookie_ = 0;
};

} // namespace KELvo::AccountBookClient
