// The lines and users of the recording database that have rights of their own, as the Lines
// and Users containers list, add, delete and edit them through the facade's security
// manager. Failures of the facade are raised with its description.
#pragma once
#include "Components/Ostrel/OstrelStore/OstrelStore.h" // generated

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace KELvo {
struct IAccountBook;
}

namespace KELvo::OstrelConsole {

using Ostrel::IOstrelDBConnection;
using Ostrel::IOstrelDBSecurityManager;
using Ostrel::RecordableObjectType;

// One row of a container: the object, its name, and the accounts denied and allowed.
struct RecordableItem {
    std::u16string id;
    std::u16string name;
    std::u16string denied;  // display names joined by ","
    std::u16string allowed;
};

// The display names of the SIDs of an access list (GetAllowedACL, GetDeniedACL: pairs of a
// mask and a SID), joined by ",". Raises E_FAIL for a result that is no list.
std::u16string AccessListNames(const Platform::Variant& list, IAccountBook* directory);

// The item of an object with its access lists read.
RecordableItem ReadItem(IOstrelDBSecurityManager& manager, RecordableObjectType type, std::u16string id, std::u16string name,
                        IAccountBook* directory);

// Appends the container's items to `items` in the database's order: lines named by their
// identifier, users by their display name. An element that is no text raises E_FAIL
// "Assertion failed - data[i].vt == VT_BSTR" with the items before it appended.
void LoadItems(IOstrelDBSecurityManager& manager, RecordableObjectType type, IAccountBook* directory,
               std::vector<RecordableItem>& items);

// The lines the add-line dialog offers: those the database knows (the identifiers at the even
// places of GetRecordableObjects) that are not listed, compared case-sensitively, sorted.
std::set<std::u16string> LineCandidates(const Platform::Variant& known, const std::vector<RecordableItem>& listed);

bool IsListed(const std::vector<RecordableItem>& listed, std::u16string_view id);

// A new object of the container: everyone may view its recordings until its rights are edited.
void AddObject(IOstrelDBSecurityManager& manager, RecordableObjectType type, const std::u16string& id);

// The text the page for several objects starts with: theirs when they all have the same one;
// when they differ, `resetAll` is asked: true gives the empty text (the page then stores one
// text on all of them), false no page (nothing).
std::optional<std::u16string> CommonText(IOstrelDBSecurityManager& manager, RecordableObjectType type,
                                         const std::vector<std::u16string>& ids, const std::function<bool()>& resetAll);

// Stores the text on each object in order; the first failure raises and stops.
void StoreText(IOstrelDBSecurityManager& manager, RecordableObjectType type, const std::vector<std::u16string>& ids,
               const std::u16string& text);

// The text of an object; the global list for a null id of type Global.
std::u16string ReadText(IOstrelDBSecurityManager& manager, RecordableObjectType type, const Platform::Bstr& id);

} // namespace KELvo::OstrelConsole
