// The user and group objects of the directory: local views of one directory record.
// Reading a property reads the record; changing a property or a password only records the
// change; SetInfo sends the collected changes to the provider in one call and takes the
// record it answers with. The directory's lock guards both maps of every object.
#pragma once
#include "Components/AccountBook/Client/KELvoAccountBook.h"
#include "Components/Common/PropertyMap/PropertyMap.h"
#include "Platform/Com/ComPtr.h"

namespace KELvo::AccountBookClient {

class CAccountBook;

// A user object (type UD_OBJECT_TYPE_USER) or a group object (UD_OBJECT_TYPE_GROUP) over
// the record, keeping the directory alive. A record without "ID" makes a new object, whose
// pending changes start as a copy of the whole record.
Platform::ComPtr<IUdObject> MakeDirectoryObject(Platform::ComPtr<CAccountBook> book, _UD_OBJECT_TYPE type,
                                                CPropertyMapPtr record);

} // namespace KELvo::AccountBookClient
