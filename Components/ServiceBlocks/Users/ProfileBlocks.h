// The blocks that read and write what the system knows about users: personal properties in
// the user properties database (GetUserProp, StoreUserProp, Locate), settings in the
// configuration store (GetUserSetting), the directory data of a line's owner (GetUserInfo),
// and lists kept in such values (EditList, ReadFromList). Each block makes the object it
// reads through at Load and shares it among its runs until Unload.
#pragma once
#include "Components/Configuration/SettingsStore/SettingsStore.h"
#include "Components/Locus/KELvoLocus.h"
#include "Components/ProfileStore/ProfileStore.h"
#include "Components/ServiceBlocks/CallControl.h"

namespace KELvo::Profile {

using namespace KELvo::ServiceBlocks;

// The store's code for a property that is not there.
constexpr HRESULT kConfigPropertyMissing = static_cast<HRESULT>(0x80040500);

// The active object of a block whose runs share an object made at Load.
template <class Impl, class Working, class Held>
class CHoldingBlock : public CBlock<Impl, Working> {
public:
    HRESULT Unload() override
    {
        held = nullptr;
        return Platform::S_OK;
    }
    ComPtr<Held> held;
};

// GetUserProp, Locate and StoreUserProp read and write through the properties manager.
ComPtr<IPropertyManager> MakePropertyManager();

class CGetUserProp;
class CGetUserPropRun final : public CWorkingObject<CGetUserPropRun, CGetUserProp> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
class CGetUserProp final : public CHoldingBlock<CGetUserProp, CGetUserPropRun, IPropertyManager> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadString(reader, u"Property", kRequired, property);
        held = MakePropertyManager();
        return 1;
    }
    Bstr property;
};

class CLocate;
class CLocateRun final : public CWorkingObject<CLocateRun, CLocate> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
class CLocate final : public CHoldingBlock<CLocate, CLocateRun, IPropertyManager> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*)
    {
        held = MakePropertyManager();
        return 1;
    }
};

class CStoreUserProp;
class CStoreUserPropRun final : public CWorkingObject<CStoreUserPropRun, CStoreUserProp> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
class CStoreUserProp final : public CHoldingBlock<CStoreUserProp, CStoreUserPropRun, IPropertyManager> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader)
    {
        ReadString(reader, u"Property", kRequired, property);
        held = MakePropertyManager();
        return 1;
    }
    Bstr property;
};

// GetUserSetting: a property of an object of the configuration tree.
class CGetUserSetting;
class CGetUserSettingRun final : public CWorkingObject<CGetUserSettingRun, CGetUserSetting> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
class CGetUserSetting final : public CHoldingBlock<CGetUserSetting, CGetUserSettingRun, IConfigConnection> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    Bstr property;
};

// GetUserInfo: the owner of the line of a call, from the user locator.
class CGetUserInfo;
class CGetUserInfoRun final : public CWorkingObject<CGetUserInfoRun, CGetUserInfo> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx* session, IDispatchEx* params, IEventObject*);
};
class CGetUserInfo final : public CHoldingBlock<CGetUserInfo, CGetUserInfoRun, ILocationManager> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*);
};

// The list blocks touch no store.
enum class ListCommand { Insert, Append, Replace, Delete };

class CEditList;
class CEditListRun final : public CWorkingObject<CEditListRun, CEditList> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
class CEditList final : public CBlock<CEditList, CEditListRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader* reader);
    ListCommand command = ListCommand::Insert;
};

class CReadFromList;
class CReadFromListRun final : public CWorkingObject<CReadFromListRun, CReadFromList> {
public:
    using CWorkingObject::CWorkingObject;
    std::int32_t Execute(IDispatchEx*, IDispatchEx*, IDispatchEx* params, IEventObject*);
};
class CReadFromList final : public CBlock<CReadFromList, CReadFromListRun> {
public:
    std::int32_t LoadConfig(IConfigObjectReader*) { return 1; }
};

} // namespace KELvo::Profile
