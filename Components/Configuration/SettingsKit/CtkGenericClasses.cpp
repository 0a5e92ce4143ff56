/*
 * Defines the class objects of the generic containers, each joining its names to the function that
 * creates its toolkit object; the empty class alone is kept out of registration.
 */
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"

namespace KELvo {

const CCtkClass g_ctkEmptyClass(u"", u"", &CreateCtkInstance<CtkObject>, CCtkClass::Registration::Unregistered);
const CCtkClass g_ctkEnumerationClass(u"Enumeration", u"KELvo.ORB.Value.Enum", &CreateCtkInstance<CtkEnumeration>);
const CCtkClass g_ctkKVPairClass(u"KVPair", u"KELvo.ORB.Value.KVPair", &CreateCtkInstance<CtkObject>);
const CCtkClass g_ctkArrayClass(u"Array", u"KELvo.ORB.Value.Array", &CreateCtkInstance<CtkArray>);
const CCtkClass g_ctkListClass(u"List", u"KELvo.ORB.Value.List", &CreateCtkInstance<CtkList>);

} // namespace KELvo
