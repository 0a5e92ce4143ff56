// The menu blocks: Menu offers digit strings with three fixed prompts, MenuEx offers menu
// items, each with its digit string, its prompt and optionally a condition that hides it.
// Both run one engine: prompts, a first-digit and a next-digit time-out, the entry matched
// against the sorted choices after every digit, the error prompt and the menu again, and a
// limit on menu prompts without any digit. The choice goes back as the branch and "Choice".
#pragma once
#include "Components/ServiceBlocks/Tapi/Players.h"

#include <vector>

namespace KELvo::CallControl {

// What a menu block reads of a menu item (handed out by the item's pool).
struct IMenuItem : Platform::IUnknown {
    static constexpr Platform::GUID iid = Platform::MakeGuid("{21547680-4D1B-4D6F-B65D-ED765CC3AE9D}");
    virtual HRESULT get_InputSequence(Bstr* out) = 0;
    virtual HRESULT get_PromptFile(Bstr* out) = 0;
    virtual HRESULT get_VarName(Bstr* out) = 0;
    virtual HRESULT get_Kind(std::int32_t* out) = 0;
};

// The three menu items: 0 always offered, 1 offered while its variable is true, 2 while it
// is false.
template <int Kind>
class CMenuItemObject final
    : public CAuxiliary<Platform::ComObject<CMenuItemObject<Kind>, Platform::DispatchImpl<IWorkingObjectPool>,
                                            IActiveObject, IMenuItem, Platform::ISupportErrorInfo>> {
public:
    // The simple item is made stand-alone only.
    static constexpr bool aggregatable = Kind != 0;

    HRESULT Get(IUnknown** ret) override
    {
        if (!ret) return Platform::E_POINTER;
        *ret = static_cast<IWorkingObjectPool*>(this);
        this->AddRef();
        return Platform::S_OK;
    }
    HRESULT Get2(const Platform::IID& iid, void** ret) override { return this->QueryInterface(iid, ret); }
    HRESULT get_InputSequence(Bstr* out) override { return Copy(sequence_, out); }
    HRESULT get_PromptFile(Bstr* out) override { return Copy(prompt_, out); }
    HRESULT get_VarName(Bstr* out) override { return Kind == 0 ? Platform::E_NOTIMPL : Copy(variable_, out); }
    HRESULT get_Kind(std::int32_t* out) override
    {
        if (!out) return Platform::E_POINTER;
        *out = Kind;
        return Platform::S_OK;
    }

private:
    std::int32_t LoadConfig(IConfigObjectReader* reader) override
    {
        ReadString(reader, u"InputSequence", kRequired, sequence_);
        ReadString(reader, u"PromptFile", kRequired, prompt_);
        if (Kind != 0) ReadString(reader, u"VarName", kRequired, variable_);
        return 0;
    }
    static HRESULT Copy(const Bstr& from, Bstr* out)
    {
        if (!out) return Platform::E_POINTER;
        *out = from;
        return Platform::S_OK;
    }

    Bstr sequence_, prompt_, variable_;
};
using CSimpleMenuItem = CMenuItemObject<0>;
using CMenuItem = CMenuItemObject<1>;
using CInverseMenuItem = CMenuItemObject<2>;

// One choice: its digit string, its branch, and for MenuEx its prompt and whether it is
// hidden for this run.
struct MenuChoice {
    std::string key;
    std::int32_t branch = 0;
    Bstr prompt;
    bool disabled = false;
};

enum class MenuState { Idle, FirstPrompt, WaitFirstDigit, MenuPrompt, Collecting, ErrorPrompt, Finished,
                       SuspendedIdle, Suspended };
// The end reason of a menu that the stop event ended.
constexpr std::uint32_t kMenuStopped = 4;

enum class MenuEvent { Start, Digit, Timer, Finish, GiveUp, PromptDone, NoMatch, Cleared, Suspend, Resume };

// The engine both menus run on one working object.
class CMenuCore {
public:
    virtual ~CMenuCore() { CutLifeLine(); }
    // No prompt's end is told once the most derived object begins to go.
    void CutLifeLine() { life_->Cut(); }
    void Deliver(MenuEvent event, char digit = 0, std::uint32_t reason = 0);
    void PromptDone();

protected:
    explicit CMenuCore(bool extended);
    virtual Platform::IUnknown* Self() = 0;
    virtual Platform::IUnknown* DigitSink() = 0;

    // The choice table and the run's parameters, then the run itself; the branch.
    void AddChoice(MenuChoice choice);
    void ReadParams(Platform::IDispatch* params, Platform::IDispatch* session, bool fromStore);
    std::int32_t RunMenu(Platform::IDispatch* params, IEventObject* stop, Platform::IUnknown* stopSink,
                         Platform::IUnknown* stateSink);
    bool AllHidden() const;
    std::int32_t Choices() const { return static_cast<std::int32_t>(choices_.size()); }
    void Teardown() noexcept;
    HRESULT Digit(std::uint8_t digit, Platform::VARIANT_BOOL* handled);
    HRESULT Safely(MenuEvent event, std::uint32_t reason = 0) noexcept;

    CallBase call_;

private:
    enum class Match { None, Partial, Exact };
    Match Matching(std::int32_t* branch) const;
    void DigitHandling(char digit);
    void PlayList(const Variant& files);
    void PlayFirstPrompt();
    void PlayMenuPrompt();
    void PlayErrorPrompt();
    void StopPrompt(MenuEvent event);
    void StopMenuPrompt(MenuEvent event, MenuState next);
    void Finish(std::uint32_t reason);
    void ArmFirst();
    void Detection(std::int32_t mode);

    const bool extended_;
    std::recursive_mutex machine_;
    MenuState state_ = MenuState::Idle;
    std::uint32_t transitions_ = 0;
    std::vector<MenuChoice> choices_;
    Bstr first_, second_, error_;
    std::uint32_t firstMs_ = 0, nextMs_ = 0;
    std::int32_t maxAttempts_ = 3, attempts_ = 0;
    std::string terminators_ = "#", entry_;
    char clearing_ = '*';
    std::uint32_t endReason_ = 0;
    DoneSignal done_;
    DigitTimer timer_;
    Subscription digits_, stop_, sessionState_;
    std::shared_ptr<LifeLine<CMenuCore>> life_;
    Playback playback_;
};

template <class Impl, class Block>
class CMenuWorking : public CWorkingObject<Impl, Block, ITAPIDigitSink, ITAPISessionStateNotification>,
                     public CMenuCore {
public:
    using Base = CWorkingObject<Impl, Block, ITAPIDigitSink, ITAPISessionStateNotification>;
    CMenuWorking(Block* block, bool extended) : Base(block), CMenuCore(extended) {}

    HRESULT OnDigit(std::uint8_t digit, Platform::VARIANT_BOOL* handled) override { return Digit(digit, handled); }
    HRESULT OnSuspend(Platform::VARIANT_BOOL) override { return Safely(MenuEvent::Suspend); }
    HRESULT OnResume() override { return Safely(MenuEvent::Resume); }
    HRESULT OnEvent(Platform::VARIANT_BOOL) override { return Safely(MenuEvent::Finish, kMenuStopped); }

protected:
    Platform::IUnknown* Self() override { return static_cast<IServiceBlock*>(this); }
    Platform::IUnknown* DigitSink() override { return static_cast<ITAPIDigitSink*>(this); }
    std::int32_t RunOn(Platform::IDispatch* params, IEventObject* stop)
    {
        return RunMenu(params, stop, static_cast<IEventObjectNotification*>(this),
                       static_cast<ITAPISessionStateNotification*>(this));
    }
};

// "Branches" and "MediaSource" of both menus.
template <class Impl, class Working>
class CMenuBlock : public CBlock<Impl, Working> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadObject(reader, u"Branches", kRequired, branches);
        std::int32_t source = 0;
        ReadLong(reader, u"MediaSource", kOptional, source);
        mediaSource = static_cast<std::uint16_t>(source) != 0;
        return 1;
    }
    ComPtr<IValue> branches;
    bool mediaSource = false;
};

class CMenu;
class CMenuRun final : public CMenuWorking<CMenuRun, CMenu> {
public:
    explicit CMenuRun(CMenu* block) : CMenuWorking(block, false) {}
    ~CMenuRun() override { CutLifeLine(); }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CMenu final : public CMenuBlock<CMenu, CMenuRun> {};

class CMenuEx;
class CMenuExRun final : public CMenuWorking<CMenuExRun, CMenuEx> {
public:
    explicit CMenuExRun(CMenuEx* block) : CMenuWorking(block, true) {}
    ~CMenuExRun() override { CutLifeLine(); }
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject* stop);
};
class CMenuEx final : public CMenuBlock<CMenuEx, CMenuExRun> {};

} // namespace KELvo::CallControl
