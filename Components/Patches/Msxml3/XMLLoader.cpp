// The XML loader object: it keeps no state, so calls need no lock.
#include "Components/Patches/Msxml3/XMLLoader.h"

#include "Components/Common/Module/Module.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Object.h"

namespace KELvo::DomFactory {

namespace {

using namespace Platform;

// The document classes, named by their class identifiers only.
constexpr const char16_t* kDocumentClass = u"{F6D90F11-9C73-11D3-B32E-00C04F990BB4}";
constexpr const char16_t* kFreeThreadedDocumentClass = u"{F6D90F12-9C73-11D3-B32E-00C04F990BB4}";

class CXMLLoader final
    : public ComObject<CXMLLoader, DispatchImpl<IXMLLoader>, Via<IDispatch, DispatchImpl<IXMLLoader>>> {
public:
    CXMLLoader() : lock_(ModuleLocks()) {}

    // Both go through the object's own CreateObject.
    HRESULT CreateDOMDocument(IUnknown** ppObject) override { return CreateObject(Bstr(kDocumentClass), ppObject); }
    HRESULT CreateFreeThreadedDOMDocument(IUnknown** ppObject) override
    {
        return CreateObject(Bstr(kFreeThreadedDocumentClass), ppObject);
    }
    // A class identifier in registry form, else a ProgID; in-process servers only. The
    // HRESULTs of the lookup and of the creation come back as they are, with no error
    // information of ours.
    HRESULT CreateObject(const Bstr& bstrID, IUnknown** ppObject) override
    {
        CLSID clsid;
        HRESULT hr = GuidFromString(bstrID.View(), &clsid);
        if (FAILED(hr)) hr = CLSIDFromProgID(bstrID.View(), &clsid);
        if (FAILED(hr)) return hr;
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(ppObject));
    }

private:
    ServerLock lock_;
};

} // namespace

HRESULT CreateXMLLoader(IUnknown* outer, REFIID riid, void** ppv) { return CXMLLoader::CreateInstance(outer, riid, ppv); }

} // namespace KELvo::DomFactory
