// The configuration object reader (IConfigObjectReader) an active object is loaded and
// reloaded with: it reads the properties of one configuration object with a required
// type, and turns a property whose value is another configuration object into that
// object's active proxy, loading it through the manager when needed.
//
// GetPropertyValue flags: 0x1 records the reader's object as a referrer of the referenced
// object; 0x2 makes the property optional (missing: S_FALSE and VT_EMPTY, no event).
// Required type 0 gives the value as stored; any other type converts by the standard
// coercion rules, so a reference asked for as a scalar gives its object's default member.
#pragma once
#include "Components/Orb/ObjectTable.h"
#include "Components/Orb/Orb.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"

namespace KELvo::Orb {

class CActiveObjectManager;
using Platform::HRESULT;

inline constexpr std::int32_t kReadRecordReferrer = 0x1;
inline constexpr std::int32_t kReadOptional = 0x2;

// The name of a required type in the reader's errors: "VT_EMPTY" .. "VT_DECIMAL" for 0..14,
// "???" for any other.
const char* RequiredTypeName(std::int32_t type);

class CConfigObjectReader final
    : public Platform::ComObject<CConfigObjectReader, Platform::DispatchImpl<IConfigObjectReader>,
                                 Platform::Via<Platform::IDispatch, IConfigObjectReader>,
                                 Platform::ISupportErrorInfo> {
public:
    static constexpr bool aggregatable = false;

    // Reads the object's identifier; a failure to read it fails the creation.
    CConfigObjectReader(CActiveObjectManager* manager, IConfigConnection* connection, CObjectTable& table,
                        Platform::Bstr path, IConfigObject* object);

    // IConfigObjectReader
    HRESULT get_ConfigObject(IConfigObject** ppObject) override;
    HRESULT GetPropertyValue(const Platform::Bstr& strKey, std::int32_t lRequiredType, std::int32_t lFlags,
                             Platform::Variant* ret) override;

    // ISupportErrorInfo: S_OK for IConfigObjectReader and IDispatch.
    HRESULT InterfaceSupportsErrorInfo(Platform::REFIID riid) override;

private:
    Platform::ServerLock serverLock_;
    Platform::ComPtr<IActiveObjectManager> managerRef_; // keeps the manager alive
    CActiveObjectManager* manager_;
    CObjectTable& table_;
    Platform::ComPtr<IConfigObject> object_;
    Platform::ComPtr<IConfigConnection> connection_;
    Platform::GUID id_;
    Platform::Bstr path_;
};

} // namespace KELvo::Orb
