// The personal prompt wrappers: the repository wrapper, published as "MRHelper", opens,
// creates and deletes a user's prompts of the service "UserPrompts" (extension "wav",
// language 0); each open hands the desktop a media item through which the prompt's file
// passes in chunks of the client's size. A prompt written is committed when its item goes.
//
// The repository takes whatever owner its caller names, so the wrapper admits only an owner
// that names the desktop user: its SID text, "DOMAIN\user" or "user", in any letter case.
#pragma once
#include "Components/DeskGate/RemoteWrapper.h"
#include "Components/PromptVault/PromptVault.h"

namespace KELvo::DeskGate {

inline constexpr char16_t kUserPromptsService[] = u"UserPrompts";
inline constexpr char16_t kUserPromptsExtension[] = u"wav";
// The most one "Read" returns, so that every answer fits the channel's largest message.
inline constexpr std::int32_t kMaxPromptChunk = 8 << 20;

// Whether the owner text names the calling desktop user.
bool OwnerIsCaller(const Bstr& owner);

class CWrapperMediaItem final : public CWrapper<CWrapperMediaItem> {
public:
    ~CWrapperMediaItem() override;
    // Connects for the owner, opens the item and its stream; a failure is raised (the
    // half-built item is released by its creator).
    void Init(IPromptVault* vault, const Bstr& owner, const Bstr& item, bool write);
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    ComPtr<IMRConnection> connection_;
    ComPtr<Platform::IStream> stream_;
    bool write_ = false;
};

class CWrapperPromptVault final : public CWrapper<CWrapperPromptVault> {
public:
    // Creates the repository; a failure is raised.
    void Init();
    HRESULT InvokeMethod(const Bstr& name, const Variant* in, Variant* out) override;

private:
    ComPtr<IPromptVault> vault_;
};

} // namespace KELvo::DeskGate
