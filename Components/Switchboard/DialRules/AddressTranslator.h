// The address translator: one level of the dial plan, an active object per translator
// configuration object. Its address groups route a dialled address to child translators;
// its own rules (length limits, black list, prefix and suffix, the dialling right of its
// security descriptor) judge the address; its lines are searched for one the caller may
// use. It is also a digit-sequence judge over the same plan.
//
// Everything read at Load stays as it was until the object goes (a changed configuration
// replaces the object). The line lock guards the line cache and the line search, including
// the lines' GetLock calls; rights checks run outside it. The rotation counter is atomic and
// taken without the lock, so concurrent searches may start at the same line.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Orb/ConstValues/ConstValues.h"
#include "Components/Switchboard/DialRules/AddressGroupMap.h"
#include "Components/Switchboard/DialRules/KELvoDialRules.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KELvo::DialRules {

using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;

// Result bits of one level of translation.
inline constexpr std::uint32_t kAddressValid = 1;
inline constexpr std::uint32_t kMayDial = 2;
inline constexpr std::uint32_t kLinesSearched = 4;

class CAddressTranslator final
    : public Platform::ComObject<CAddressTranslator, Platform::DispatchImpl<ISwitchboardAddressTranslator2>,
                                 Platform::Via<ISequenceValidator, ISwitchboardAddressTranslator2>,
                                 _ISwitchboardAddressTranslator2, IActiveObject,
                                 Platform::DispatchImpl<IWorkingObjectPool>,
                                 Platform::Via<Platform::IDispatch, IWorkingObjectPool>, ITranslatorValidation,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    CAddressTranslator();

    // IActiveObject
    HRESULT Load(IConfigObjectReader* pReader, std::int32_t* plRegisterFlags) override;
    HRESULT BeforeReload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Reload(IConfigObjectReader*) override { return Platform::E_FAIL; }
    HRESULT Unload() override { return Platform::S_OK; }
    HRESULT Ping() override { return Platform::S_OK; }

    // IWorkingObjectPool: the translator itself.
    HRESULT Get(Platform::IUnknown** ret) override;
    HRESULT Get2(Platform::REFIID iid, void** ret) override { return QueryInterface(iid, ret); }

    // ISequenceValidator: the number checked from the top of the plan (no parent descriptor,
    // no parent's group), without the lines-present bit.
    HRESULT IsSequenceValid(const Bstr& strTrusteeNameOrSID, const Bstr& strSequence, _SV_RESULT* pResult) override;

    // ISwitchboardAddressTranslator2
    HRESULT TranslateAddress(const Bstr& strTrusteeGUID, const Bstr& strDestAddress, std::int32_t lFlags,
                             Bstr* pstrAddressToDial, Platform::IUnknown** ppLock, IWorkingObjectPool** ppLine) override;

    // _ISwitchboardAddressTranslator2
    HRESULT TranslateAddressEx(const Bstr& strTrusteeGUID, const Bstr& strDestAddress, std::int32_t lFlags,
                               const Bstr& strParentSD, Bstr* pstrAddressToDial, Bstr* pstrAddressPrefix,
                               std::uint32_t* pdwResult, Platform::IUnknown** ppLock,
                               IWorkingObjectPool** ppLine) override;

    // ITranslatorValidation
    HRESULT ValidateSequence(const Bstr& strTrustee, const Bstr& strSequence, const Bstr& strParentSD,
                             std::int32_t* plResult) override;

    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    // What the group match tells about an address.
    struct GroupMatch {
        bool matched = false;
        bool incomplete = false;    // a group could still be reached by more digits
        std::size_t restStart = 0;  // where the rest of the address starts
        bool include = false;       // the group's digits stay in the address to dial
        bool wholeAddress = false;  // the child is given the whole address
        IWorkingObjectPool* child = nullptr;
    };
    // One level of translation's answer.
    struct Translation {
        std::u16string addressToDial;
        std::u16string prefix;
        std::uint32_t result = 0;
        ComPtr<Platform::IUnknown> lock;
        ComPtr<IWorkingObjectPool> line;
    };
    // A line of the list as first read: its pool and key, and its descriptor once asked.
    struct LineEntry {
        ComPtr<IWorkingObjectPool> pool;
        Bstr key;
        Bstr sd;
        bool read = false;
    };

    void LoadFrom(IConfigObjectReader* reader);
    GroupMatch MatchGroup(std::u16string_view address) const;
    // `reachedByGroup`: the address is what a parent's group left of the number dialled.
    Translation TranslateOneLevel(const Bstr& trustee, const Bstr& address, std::int32_t flags,
                                  const Bstr& parentSd, bool reachedByGroup) const;
    std::int32_t Validate(const Bstr& trustee, const Bstr& sequence, const Bstr& parentSd, bool reachedByGroup) const;
    // Whether a number whose rest `rest` stops at a group of this translator ends at its lines.
    bool EndsAtOwnLines(const GroupMatch& m, std::u16string_view rest, bool reachedByGroup) const;
    // Chooses a line for the translation (step of TranslateOneLevel); raises the no-lines codes.
    void ChooseLine(const Bstr& trustee, std::int32_t flags, Translation& t) const;
    // Asks for the object's start (its interfaces and count) and the fields below that every
    // translation reads, all at once; then, once they are here, for the first line.
    void FetchHotFields() const;
    void FetchFirstLine() const;

    // Line k of the list, read on first use; called and left with the line lock held.
    LineEntry& LineAt(std::int32_t k, std::unique_lock<std::mutex>& lock) const;
    // Whether the descriptor grants the trustee the right to dial; an empty one does.
    bool MayDial(const Bstr& descriptor, const Bstr& trustee) const;
    const Bstr& EffectiveSd(const Bstr& parentSd) const { return sd_.Empty() ? parentSd : sd_; }

    // What every translation reads comes first, close together: a plan of many translators
    // is read from memory one translator at a time.
    std::int32_t lineCount_ = 0;
    std::int32_t minLength_ = -1;
    std::int32_t maxLength_ = -1;
    std::int32_t allocationPolicy_ = 0;
    bool hasGroups_ = false;
    bool inheritParentLines_ = false;
    bool generateDialtone_ = false;
    bool waitForDialtone_ = false;
    mutable std::atomic<std::uint32_t> rotation_{0};
    // The address groups and their children; only a translator with a Map has them, so the
    // many translators at the leaves of a large plan carry no empty tables.
    struct Routing {
        ComPtr<IValue> map;
        AddressGroupMap groups;
        std::vector<ComPtr<IWorkingObjectPool>> children; // the targets of groups, which hold them as handles
        ComPtr<IWorkingObjectPool> defaultTranslator;
    };
    std::unique_ptr<Routing> routing_;
    // The lines as read: the first in the object itself (most translators have one line),
    // the others beside it, sized at Load.
    mutable LineEntry firstLine_;
    mutable std::vector<LineEntry> moreLines_;
    mutable std::mutex lineLock_;
    Bstr prefix_;
    Bstr suffix_;
    Bstr sd_;
    std::set<std::u16string, std::less<>> blackList_;
    Platform::ServerLock serverLock_;
    ComPtr<IValue> lines_;
    ComPtr<IValueCollection> lineItems_;
    Bstr serviceType_;
    ComPtr<ISecurityManager> securityManager_;
};

} // namespace KELvo::DialRules
