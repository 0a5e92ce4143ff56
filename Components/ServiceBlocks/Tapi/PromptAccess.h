// How the call-control blocks reach their prompts: the session's prompt store (the
// "MRContext" bag of the session context with its "Connection", "ServiceName" and
// "LanguageID"), an item name opened as a sound file, a media address turned into what the
// telephony context plays ("mr:" items, "file:" names, "http:" downloads, "tts:" and other
// addresses as given, plain names looked up in the session's service), and a "FileName"
// parameter turned into a play list.
#pragma once
#include "Components/PromptVault/PromptVault.h"
#include "Components/ServiceBlocks/CallControl.h"

#include <cstdint>
#include <string>

namespace KELvo::CallControl {

using namespace KELvo::ServiceBlocks;

// The source the prompt failures of the call-control blocks are written under, and the id of
// a prompt that could not be opened (inserts: the item, the service).
constexpr char kPromptEventSource[] = "Kelvo Auto Attendant Service Blocks";
constexpr std::uint32_t kPromptMissingEvent = 0xC00404FF;
// Prompts are opened when they exist, in any suitable language.
constexpr std::int32_t kPromptOpenFlags = 96;

// The session's "MRContext" as a bag; anything but an object fails with E_FAIL.
ComPtr<Platform::IDispatch> GetMRContext(Platform::IDispatch* session);
// The context's "Connection"; not an object or a null one fails with E_FAIL.
ComPtr<IMRConnection> GetMRConnection(Platform::IDispatch* mrContext);

// The service and language of a run: "ServiceName" and "LanguageID" of params, or of the
// prompt-store context where params has none.
struct ServiceAndLanguage {
    Bstr service;
    std::int32_t language = 0;
};
ServiceAndLanguage GetServiceAndLanguage(Platform::IDispatch* params, Platform::IDispatch* mrContext);

// The prompt store of one run (the menu and PIN blocks keep it while they run).
class CPromptSource {
public:
    // Raises the failures of the context, the connection and the parameters.
    CPromptSource(Platform::IDispatch* params, Platform::IDispatch* session, std::string eventSource = {});
    // The item's sound file; a failure is returned and, with an event source, written there.
    HRESULT Open(const Bstr& item, Bstr& file, std::int32_t flags = kPromptOpenFlags) const;
    const ServiceAndLanguage& Defaults() const { return defaults_; }

private:
    ComPtr<IMRConnection> connection_;
    ServiceAndLanguage defaults_;
    std::string eventSource_;
};

// One item opened through the session's store, every failure returned (and written under
// the event source when the item could not be opened).
HRESULT OpenPromptFileOnce(Platform::IDispatch* params, Platform::IDispatch* session, const Bstr& item, Bstr& file,
                           std::int32_t flags, const std::string& eventSource);

// A value as text: an object through its default member, anything else converted; the
// conversion's failure raised.
Bstr TextOfValue(const Variant& value);

// The scheme before the first ':' of an address, as written: an RFC 3986 scheme of at least
// two characters (a drive letter is none) and at most 19; empty when there is none.
std::u16string MediaScheme(std::u16string_view address);

// One media address turned into what goes into a play list; S_OK or the failure, with the
// thread's error information set.
HRESULT ResolveMediaAddress(Platform::IDispatch* params, Platform::IDispatch* session, const Bstr& address,
                            Bstr& result, std::int32_t flags);

// Turns the "FileName" value into the list the telephony context plays; false when there is
// nothing to play. Names are resolved as media addresses when fromStore is set; a name that
// does not resolve is raised.
bool PreparePlayList(Variant& files, std::int32_t flags, bool fromStore, Platform::IDispatch* params,
                     Platform::IDispatch* session);

// The open flags of a run: "MROpenFlags" of params, 96 when it has none.
std::int32_t ReadOpenFlags(Platform::IDispatch* params);

} // namespace KELvo::CallControl
