// The classes of the store's generic value containers and the empty class. Objects of the
// containers expose only ICtkObject and IDispatch; the empty class (no configuration class
// name, never registered) stands for the null object wherever a reference is read.
//   "Enumeration" (KELvo.ORB.Value.Enum)    the enumeration layout
//   "Array"       (KELvo.ORB.Value.Array)   the numbered-objects layout
//   "List"        (KELvo.ORB.Value.List)    the list layout
//   "KVPair"      (KELvo.ORB.Value.KVPair)  no elements
#pragma once
#include "Components/Configuration/SettingsKit/CtkClass.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"

namespace KELvo {

extern const CCtkClass g_ctkEmptyClass;
extern const CCtkClass g_ctkEnumerationClass;
extern const CCtkClass g_ctkArrayClass;
extern const CCtkClass g_ctkListClass;
extern const CCtkClass g_ctkKVPairClass;

// The plain toolkit object: the empty class and "KVPair".
class CtkObject final : public CtkObjectShell<CtkObject, ICtkObject> {
};

// A generic container of one layout.
template <CtkLayout L>
class CtkContainer final : public CtkShell<CtkContainer<L>, CCtkCollectionBase, ICtkObject> {
public:
    CtkContainer() : CtkShell<CtkContainer<L>, CCtkCollectionBase, ICtkObject>(L) {}
};
using CtkEnumeration = CtkContainer<CtkLayout::Enumeration>;
using CtkArray = CtkContainer<CtkLayout::NumberedObjects>;
using CtkList = CtkContainer<CtkLayout::List>;

} // namespace KELvo
