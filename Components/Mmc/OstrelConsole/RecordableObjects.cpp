/*
 * Reads and changes the rights of lines and users through the security manager, turning its
 * variant arrays and result codes into strings, rows and raised errors. LoadItems lists the
 * identifiers and has ReadItem fill each row, whose two access lists AccessListNames turns into
 * names. The text functions work on identifiers alone: CommonText reads the texts through ReadText
 * before an edit, and StoreText writes the result back. Nothing is cached here, so a caller's rows
 * stay as they were after a change until it reads them again.
 */
#include "Components/Mmc/OstrelConsole/RecordableObjects.h"

#include "Components/Common/Module/ComErrors.h"
#include "Components/Mmc/OstrelConsole/AccountNames.h"
#include "Platform/Com/SafeArray.h"

namespace KELvo::OstrelConsole {

namespace {

using Platform::Bstr;
using Platform::Variant;

[[noreturn]] void Assertion(const char* text)
{
    throw Platform::ComError(Platform::E_FAIL, std::string_view(text));
}

} // namespace

std::u16string AccessListNames(const Variant& list, IAccountBook* directory)
{
    if (list.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || !list.Array())
        Assertion("Assertion failed - safeArray.vt == ( VT_VARIANT|VT_ARRAY )");
    std::u16string names;
    const auto elements = list.Array()->Elements();
    // SIDs stand at the odd places: of mask, SID, mask, SID the places 1 and 3 are read. A last
    // mask without a SID is passed over, and so is a SID place that holds no text.
    for (std::size_t i = 1; i < elements.size(); i += 2) {
        if (elements[i].Type() != Platform::VT_BSTR) continue;
        if (!names.empty()) names += u',';
        names += AccountDisplayName(elements[i].Str().View(), directory);
    }
    return names;
}

RecordableItem ReadItem(IOstrelDBSecurityManager& manager, RecordableObjectType type, std::u16string id, std::u16string name,
                        IAccountBook* directory)
{
    RecordableItem item{std::move(id), std::move(name), {}, {}};
    // Built from the item, as the parameter was moved from above.
    const Bstr objectId(item.id);
    Variant allowed;
    CheckComResult(manager.GetAllowedACL(objectId, type, &allowed));
    item.allowed = AccessListNames(allowed, directory);
    Variant denied;
    CheckComResult(manager.GetDeniedACL(objectId, type, &denied));
    item.denied = AccessListNames(denied, directory);
    return item;
}

void LoadItems(IOstrelDBSecurityManager& manager, RecordableObjectType type, IAccountBook* directory,
               std::vector<RecordableItem>& items)
{
    Variant ids;
    CheckComResult(manager.GetObjectIDs(type, &ids));
    // An empty result means no objects and must be let through before the type test, which would
    // raise for it.
    if (ids.IsEmpty()) return;
    if (ids.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || !ids.Array())
        Assertion("Assertion failed - linesArray.vt ==(VT_ARRAY|VT_VARIANT)");
    for (const Variant& element : ids.Array()->Elements()) {
        if (element.Type() != Platform::VT_BSTR) Assertion("Assertion failed - data[i].vt == VT_BSTR");
        std::u16string id(element.Str().View());
        // The identifier is copied for a line and resolved for a user before the next statement
        // moves it away.
        std::u16string name = type == Ostrel::RecordableObjectType_User ? AccountDisplayName(id, directory) : id;
        items.push_back(ReadItem(manager, type, std::move(id), std::move(name), directory));
    }
}

bool IsListed(const std::vector<RecordableItem>& listed, std::u16string_view id)
{
    for (const RecordableItem& item : listed)
        if (item.id == id) return true;
    return false;
}

std::set<std::u16string> LineCandidates(const Variant& known, const std::vector<RecordableItem>& listed)
{
    std::set<std::u16string> candidates;
    // Unlike in LoadItems, a result that is no list raises nothing and offers no lines.
    if (known.Type() != (Platform::VT_ARRAY | Platform::VT_VARIANT) || !known.Array()) return candidates;
    const auto elements = known.Array()->Elements();
    // With "12", x, "15", y known and "12" listed, only "15" is offered; the set drops repeated
    // identifiers.
    for (std::size_t i = 0; i < elements.size(); i += 2) {
        if (elements[i].Type() != Platform::VT_BSTR) Assertion("Assertion failed - arrayData[i].vt == VT_BSTR");
        const std::u16string_view id = elements[i].Str().View();
        if (!IsListed(listed, id)) candidates.emplace(id);
    }
    return candidates;
}

void AddObject(IOstrelDBSecurityManager& manager, RecordableObjectType type, const std::u16string& id)
{
    constexpr std::int32_t kView = 1;
    // S-1-1-0 is the well-known SID of Everyone.
    CheckComResult(manager.Grant(Bstr(u"S-1-1-0"), kView, Bstr(id), type));
}

std::u16string ReadText(IOstrelDBSecurityManager& manager, RecordableObjectType type, const Bstr& id)
{
    Bstr text;
    CheckComResult(manager.GetObjectSD(id, type, &text));
    return std::u16string(text.View());
}

std::optional<std::u16string> CommonText(IOstrelDBSecurityManager& manager, RecordableObjectType type,
                                         const std::vector<std::u16string>& ids, const std::function<bool()>& resetAll)
{
    std::u16string common;
    bool comparing = true;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::u16string text = ReadText(manager, type, Bstr(ids[i]));
        if (i == 0) {
            common = text;
        } else if (comparing && text != common) {
            // The question comes at most once: for texts A, B, C it is asked at B, and a yes ends
            // the comparing, though C is still read and its failure still raises. No identifiers
            // give the empty text unasked.
            if (!resetAll()) return std::nullopt;
            common.clear();
            comparing = false;
        }
    }
    return common;
}

void StoreText(IOstrelDBSecurityManager& manager, RecordableObjectType type, const std::vector<std::u16string>& ids,
               const std::u16string& text)
{
    // Objects written before a failure keep the new text, as nothing is rolled back here.
    for (const std::u16string& id : ids) CheckComResult(manager.SetObjectSD(Bstr(id), type, Bstr(text)));
}

} // namespace KELvo::OstrelConsole
