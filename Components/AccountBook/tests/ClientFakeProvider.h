// A directory provider for the client's tests: answers from records the test writes as
// text, keeps every call it received, and fails a change once when told to. Instances made
// by the class object registered for the provider's class share one FakeDirectory.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/Module/ComErrors.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Object.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ClientTests {

using namespace KELvo;
using Platform::Bstr;
using Platform::ComPtr;
using Platform::HRESULT;
using Platform::S_FALSE;
using Platform::S_OK;

// One call the provider received.
struct ProviderCall {
    std::string method;
    std::int32_t type = 0;  // object type; the ID form of FindObject goes to form
    std::int32_t form = 0;
    std::u16string id;      // object or group ID
    std::u16string text;    // changes text, member ID or path
};

// State held jointly by the test and the providers made over it: the test fills it in and may
// change it between calls, and each provider call reads it afresh. It has no lock, so the test and
// a provider must not use it at the same moment.
struct FakeDirectory {
    _UD_DIRECTORY_MODE mode = UD_DIRECTORY_MODE_STANDALONE;
    std::u16string hostName = u"pbx.example.org";
    // The lookup ignores object type and ID form, so a record must be stored under the exact text
    // of each ID a test will ask for.
    std::map<std::u16string, std::u16string> records;    // FindObject: ID as passed -> record text
    // A group with no entry here lists as an empty property map, not as an error.
    std::map<std::u16string, std::u16string> lists;      // ListObjects: group ID -> list text
    // Filled by the test alone: AddGroupMember and DelGroupMember record their call but leave this
    // set as it is, so a later IsGroupMember answers as before.
    std::set<std::pair<std::u16string, std::u16string>> members; // (group ID, member ID)
    std::u16string answer;                               // record text of CreateObject and ModifyObject
    // Taken by whichever of the add, delete, create, remove or modify calls comes first. Lookups
    // and listings neither fail with it nor use it up.
    HRESULT failure = S_OK;                              // the next change call fails with it, once
    std::u16string failureText;
    std::vector<ProviderCall> calls;
    int providersMade = 0;

    // Returns copies in the order received, so the result stays valid when later calls make the
    // vector grow.
    std::vector<ProviderCall> CallsOf(const std::string& method) const
    {
        std::vector<ProviderCall> found;
        for (const auto& call : calls)
            if (call.method == method)
                found.push_back(call);
        return found;
    }
};

// Keeps no state of its own beyond the pointer to the directory, so two instances over one
// directory give the same answers and log into the same list.
class CFakeProvider final
    : public Platform::ComObject<CFakeProvider, Platform::DispatchImpl<IAccountBookProvider>,
                                 Platform::Via<Platform::IDispatch, IAccountBookProvider>, Platform::ISupportErrorInfo> {
public:
    // The count goes through d_ because the parameter is empty after the move. It rises with each
    // construction and never falls, so it tells how many providers were made, not how many are
    // alive.
    explicit CFakeProvider(std::shared_ptr<FakeDirectory> directory) : d_(std::move(directory)) { ++d_->providersMade; }

    HRESULT get_DirectoryMode(_UD_DIRECTORY_MODE* mode) override
    {
        *mode = d_->mode;
        return S_OK;
    }
    HRESULT get_HostName(Bstr* name) override
    {
        *name = Bstr(d_->hostName);
        return S_OK;
    }
    HRESULT ListObjects(const Bstr& group, _UD_OBJECT_TYPE type, Bstr* text) override
    {
        // The call is logged before the lookup, so a request for an unknown group still shows up
        // in the log.
        d_->calls.push_back({"ListObjects", type, 0, std::u16string(group.View()), {}});
        auto it = d_->lists.find(std::u16string(group.View()));
        *text = Bstr(it != d_->lists.end() ? it->second : u"<PropertyMap>\r\n</PropertyMap>");
        return S_OK;
    }
    HRESULT FindObject(_UD_OBJECT_TYPE type, _UD_ID_TYPE form, const Bstr& id, Bstr* text) override
    {
        d_->calls.push_back({"FindObject", type, form, std::u16string(id.View()), {}});
        *text = Bstr();
        auto it = d_->records.find(std::u16string(id.View()));
        // S_FALSE is a success code, so a caller has to compare with S_OK to tell a missing record
        // from a found one. The text has already been set to an empty string at this point.
        if (it == d_->records.end())
            return S_FALSE;
        *text = Bstr(it->second);
        return S_OK;
    }
    HRESULT AddGroupMember(const Bstr& group, const Bstr& id) override
    {
        // For the three membership calls the group goes to id and the member to text.
        d_->calls.push_back({"AddGroupMember", 0, 0, std::u16string(group.View()), std::u16string(id.View())});
        return Fail();
    }
    HRESULT DelGroupMember(const Bstr& group, const Bstr& id) override
    {
        d_->calls.push_back({"DelGroupMember", 0, 0, std::u16string(group.View()), std::u16string(id.View())});
        return Fail();
    }
    HRESULT IsGroupMember(const Bstr& group, const Bstr& id, Platform::VARIANT_BOOL* member) override
    {
        d_->calls.push_back({"IsGroupMember", 0, 0, std::u16string(group.View()), std::u16string(id.View())});
        *member = d_->members.count({std::u16string(group.View()), std::u16string(id.View())}) ? Platform::VARIANT_TRUE
                                                                                              : Platform::VARIANT_FALSE;
        return S_OK;
    }
    HRESULT CreateObject(_UD_OBJECT_TYPE type, const Bstr& changes, Bstr* text) override
    {
        d_->calls.push_back({"CreateObject", type, 0, {}, std::u16string(changes.View())});
        // The changes are only logged, not applied: the reply is the prepared answer, whatever was
        // asked for, and no record is added for FindObject.
        return Answer(text);
    }
    HRESULT RemoveObject(_UD_OBJECT_TYPE type, const Bstr& id) override
    {
        d_->calls.push_back({"RemoveObject", type, 0, std::u16string(id.View()), {}});
        return Fail();
    }
    HRESULT ModifyObject(_UD_OBJECT_TYPE type, const Bstr& id, const Bstr& changes, Bstr* text) override
    {
        d_->calls.push_back({"ModifyObject", type, 0, std::u16string(id.View()), std::u16string(changes.View())});
        return Answer(text);
    }
    HRESULT SetDirectoryMode(_UD_DIRECTORY_MODE mode) override
    {
        // Seen by the other providers of the same directory too. The mode and host name methods
        // add nothing to calls.
        d_->mode = mode;
        return S_OK;
    }
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override
    {
        return riid == IID_IAccountBookProvider ? S_OK : S_FALSE;
    }

private:
    // Shared end of the change calls: S_OK unless a failure is pending, otherwise that failure
    // with its description.
    HRESULT Fail()
    {
        // Reading and clearing in one step is what makes the failure happen once; a retry of the
        // same call then succeeds.
        const HRESULT hr = std::exchange(d_->failure, S_OK);
        if (hr == S_OK)
            return S_OK;
        // The throw stays inside the boundary, which turns it into the returned HRESULT, so no
        // exception leaves a COM method. The description travels separately, as error information
        // that ThreadErrorText can read.
        return Platform::ComBoundary([&] { ThrowComErrorDescription(hr, Bstr(d_->failureText)); });
    }
    // Empties the output before the failure check, so a refused change hands back an empty string
    // and not a stale one.
    HRESULT Answer(Bstr* text)
    {
        *text = Bstr();
        if (HRESULT hr = Fail(); hr != S_OK)
            return hr;
        *text = Bstr(d_->answer);
        return S_OK;
    }

    // Shared ownership lets a provider that a client still holds outlive both the registration and
    // the test's own pointer.
    std::shared_ptr<FakeDirectory> d_;
};

// Registers the fake as the provider's class for as long as it lives.
class FakeProviderClass {
public:
    explicit FakeProviderClass(std::shared_ptr<FakeDirectory> directory)
    {
        // Being static, it can be used by the lambda without a capture and outlives this
        // constructor. There is one for the whole process: constructing a second FakeProviderClass
        // redirects providers created from then on, while existing ones keep the directory they
        // were given.
        static std::shared_ptr<FakeDirectory> current;
        current = std::move(directory);
        auto create = [](Platform::IUnknown* outer, Platform::REFIID riid, void** ppv) {
            return CFakeProvider::CreateInstance(outer, riid, ppv, current);
        };
        // A failed registration is reported but does not stop the constructor, since the fatal
        // ASSERT form returns from its function and cannot be used in one.
        EXPECT_EQ(Platform::CoRegisterClassObject(
                      CLSID_AccountBookProvider, Platform::MakeClassFactory(create, Platform::FactoryKind::Normal).Get(),
                      Platform::CLSCTX_INPROC_SERVER, Platform::REGCLS_MULTIPLEUSE, &cookie_),
                  S_OK);
    }
    ~FakeProviderClass() { Platform::CoRevokeClassObject(cookie_); }
    // A copy would hold the same cookie and revoke the registration a second time.
    FakeProviderClass(const FakeProviderClass&) = delete;
    FakeProviderClass& operator=(const FakeProviderClass&) = delete;

private:
    Platform::DWORD cookie_ = 0;
};

// Record texts as the provider writes them.
inline std::u16string Str(std::u16string_view key, std::u16string_view value)
{
    // The value goes in verbatim, so characters special to XML must be escaped by the caller. Key
    // ID with value 7 gives <String Name="ID">7</String>.
    return u"<String Name=\"" + std::u16string(key) + u"\">" + std::u16string(value) + u"</String>";
}
inline std::u16string UserRecord(std::u16string_view id, std::u16string_view login, std::u16string_view display,
                                 std::u16string_view account)
{
    // The one id fills both the ID and the SID item, so the two always agree in these records.
    return u"<PropertyMap><Int Name=\"ObjectType\">1</Int>" + Str(u"ID", id) + Str(u"SID", id) +
           Str(u"DisplayName", display) + Str(u"LoginName", login) + Str(u"AccountName", account) + u"</PropertyMap>";
}
inline std::u16string GroupRecord(std::u16string_view id, std::u16string_view display)
{
    return u"<PropertyMap><Int Name=\"ObjectType\">2</Int>" + Str(u"ID", id) + Str(u"SID", id) +
           Str(u"DisplayName", display) + Str(u"Description", u"") + u"</PropertyMap>";
}
// A list text: the records' items as Node items.
inline std::u16string ListOf(const std::vector<std::u16string>& records)
{
    // With no records the result is the same text that ListObjects gives for an unknown group.
    std::u16string list = u"<PropertyMap>\r\n";
    for (const auto& record : records) {
        const std::u16string_view open = u"<PropertyMap>", close = u"</PropertyMap>";
        // Swaps the record's outer tags, 13 and 14 characters long, for Node tags. A 28-character
        // record keeps substr(13, 1), its single inner character. Each record must therefore begin
        // and end with exactly these tags.
        list += u"<Node>" + record.substr(open.size(), record.size() - open.size() - close.size()) + u"</Node>";
    }
    return list + u"</PropertyMap>";
}

// The description of the thread's error information, "" when there is none.
inline std::string ThreadErrorText()
{
    ComPtr<Platform::IErrorInfo> info;
    // In COM, fetching the error information also clears it for the thread, so a second call
    // returns "" until another error is set.
    if (Platform::GetErrorInfo(0, info.Put()) != S_OK || !info)
        return "";
    Bstr text;
    info->GetDescription(&text);
    return text.Utf8();
}

// The map a changes text carries, read by the property-map library.
inline std::map<std::u16string, std::u16string> ChangesOf(const std::u16string& text)
{
    const std::u16string_view open = u"<PropertyMap>", close = u"</PropertyMap>";
    EXPECT_EQ(text.substr(0, open.size()), open);
    // The text must be at least as long as the closing tag, or the start position wraps round and
    // substr throws.
    EXPECT_EQ(text.substr(text.size() - close.size()), close);
    CPropertyMap map;
    // LoadXml is given just the items, without the enclosing PropertyMap tags.
    map.LoadXml(std::u16string_view(text).substr(open.size(), text.size() - open.size() - close.size()));
    std::map<std::u16string, std::u16string> items;
    for (std::size_t i = 0; i < map.GetCount(); ++i) {
        auto& item = map.GetAt(static_cast<std::ptrdiff_t>(i));
        // Integers become one digit character, 2 giving "2", which holds for 0 to 9 only. Other
        // items are read as strings, and if a name occurs twice the later item wins.
        items[std::u16string(map.GetItemName(static_cast<std::ptrdiff_t>(i)).View())] =
            item.Type() == TVMF_VT_INT ? std::u16string(1, static_cast<char16_t>(u'0' + item.GetScalar()))
                                       : std::u16string(item.GetBstr().View());
    }
    return items;
}

} // namespace ClientTests
