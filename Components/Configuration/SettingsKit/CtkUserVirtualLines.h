// A user's service lines: the list "UserVirtualLines" under the user, one "UserVirtualLine"
// element per line, named "Line" and the smallest free number, each pointing to a virtual
// line of the virtual PBX in "VirtualLine".
//
// The shape every user line shares (the virtual, proxy and stub lines of a user) lives here
// too: a cached virtual PBX line behind SwitchboardLine, "Description", and the removal and
// service look-ups of the lists whose lines carry a service.
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

#include <mutex>
#include <string_view>

namespace KELvo {

extern const CCtkClass g_ctkUserVirtualLineClass;
extern const CCtkClass g_ctkUserVirtualLinesClass;

// A user line: one reference to a virtual PBX line, read once and cached until the object
// is invalidated. SwitchboardLine and Description take no connection lock.
class CCtkUserLineCore : public CCtkObjectBase {
public:
    // The line is read from lineProperty, as an object of lineClass.
    CCtkUserLineCore(std::u16string_view lineProperty, const CCtkClass& lineClass)
        : m_lineProperty(lineProperty), m_lineClass(lineClass)
    {
    }

    // "Description" starts as a null text.
    void InitNew() override;
    // The cached line goes first: after a refresh it is read again.
    void Invalidate(bool deleted) override;

protected:
    // The line asked for iid: the cached one, else the one the property names.
    HRESULT Line(REFIID iid, void** out);
    // Stores the reference; the line is cached only once the store took it.
    HRESULT PutLine(ICtkObject* line);
    HRESULT DescriptionText(Bstr* out);
    HRESULT PutDescriptionText(const Bstr& value);

private:
    const std::u16string_view m_lineProperty;
    const CCtkClass& m_lineClass;
    std::mutex m_cacheLock; // guards m_line only; never held while calling out
    ComPtr<ICtkObject> m_line;
};

// The COM class of a user line whose interface Itf points to lines of LineItf.
template <class Impl, class Itf, class LineItf>
class CtkUserLineShell : public CtkShell<Impl, CCtkUserLineCore, Itf, Platform::ISupportErrorInfo> {
public:
    CtkUserLineShell(std::u16string_view lineProperty, const CCtkClass& lineClass)
        : CtkShell<Impl, CCtkUserLineCore, Itf, Platform::ISupportErrorInfo>(lineProperty, lineClass)
    {
    }

    HRESULT get_SwitchboardLine(LineItf** out) override
    {
        return this->Line(Platform::IidOf<LineItf>(), reinterpret_cast<void**>(out));
    }
    HRESULT put_SwitchboardLine(LineItf* line) override { return this->PutLine(line); }
    HRESULT get_Description(Bstr* out) override { return this->DescriptionText(out); }
    HRESULT put_Description(const Bstr& value) override { return this->PutDescriptionText(value); }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return CtkSupportsErrorInfo(riid, Platform::IidOf<Itf>(), true);
    }
};

class CtkUserVirtualLine final
    : public CtkUserLineShell<CtkUserVirtualLine, ICtkUserVirtualLine, ICtkSwitchboardVirtualLine> {
public:
    CtkUserVirtualLine();
};

// Remove of the user lists that answer S_FALSE for an object not in the list: an object key
// is found by identity, any other key is converted to a 4-byte integer (its conversion
// error passes through) and must be a position in the list (else DISP_E_BADINDEX). -1 for
// an object that is not there. Raises; call under the list's lock.
std::int32_t CtkUserListPosition(CCtkCollectionBase& list, const Platform::Variant& key);

// The first element (of interface Elem) whose line (LineItf, with Service and ServiceType)
// has that service type, or whose service has that ID; S_FALSE and null when none does.
enum class CtkServiceMatch { Type, Name };
HRESULT CtkFindUserLineByService(CCtkCollectionBase& list, CtkServiceMatch match, const Bstr& text, REFIID elemIid,
                                 void** out);

class CtkUserVirtualLines final
    : public CtkShell<CtkUserVirtualLines, CCtkCollectionBase, ICtkUserVirtualLines, Platform::ISupportErrorInfo> {
public:
    CtkUserVirtualLines() : CtkShell(CtkLayout::Enumeration) {}

    HRESULT AddNew(const Bstr& serviceName, ICtkUserVirtualLine** out) override;
    HRESULT Remove(const Platform::Variant& index) override;
    HRESULT get_Count(std::int32_t* out) override;
    HRESULT get_Item(const Platform::Variant& index, ICtkUserVirtualLine** out) override;
    HRESULT get__NewEnum(Platform::IUnknown** out) override;
    HRESULT EnumerateVirtualLines(IEnumCtkUserVirtualLine** out) override;
    HRESULT FindLineByServiceType(const Bstr& serviceType, ICtkUserVirtualLine** out) override;
    HRESULT AddLine(ICtkSwitchboardVirtualLine* line, ICtkUserVirtualLine** out) override;
    HRESULT CreateLine(const Bstr& dialableAddress, const Bstr& serviceType, ICtkUserVirtualLine** out) override;
    HRESULT FindLineByServiceName(const Bstr& serviceName, ICtkUserVirtualLine** out) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

private:
    // A new, empty user line appended under the next free "Line" name.
    ComPtr<ICtkUserVirtualLine> AppendLine(CtkConnection& connection);
};

} // namespace KELvo
