// DomFactory: its registration, and the loader creating the classes it may create (by
// class identifier and by ProgID, early- and late-bound) and refusing the others.
#include "Components/Patches/Msxml3/KELvoXMLLoader.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/RegistrationStore.h"
#include "Platform/Xml/Dom.h"
#include "Testing/FakeLocales.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

using namespace Platform;
using namespace KELvo::DomFactory;
using Platform::Xml::IXMLDOMDocument2;

// The class's key in the registration store; the tests add subkeys to it and expect it to vanish
// when the module is unregistered.
const char* const kLoaderKey = "CLSID\\{725942BF-250F-429D-B761-319B24DB689F}";

// A machine of its own: class registration in memory, no Locales key, both modules
// registered as the installer registers them.
class DomFactoryFixture : public Testing::TempStateRootTest {
protected:
    void SetUp() override
    {
        // The store and the locale source are replaced before any module registers, so the
        // registrations land in memory. The XML module is needed as well, because it serves the
        // documents that the loader creates.
        SetRegistrationStore(MakeMemoryRegistrationStore());
        EventLog::SetLocaleSource(std::make_shared<Testing::FakeLocales>(EventLog::LocalesSnapshot{}));
        ASSERT_EQ(RegisterModule(KELVO_XML_MODULE), S_OK);
        ASSERT_EQ(RegisterModule(KELVO_DOM_FACTORY_MODULE), S_OK);
        // The loader is made through its registration and not directly, so a faulty registration
        // already fails here.
        ASSERT_EQ(CoCreateInstance(CLSID_XMLLoader, nullptr, CLSCTX_INPROC_SERVER, IXMLLoader::iid, loader_.PutVoid()),
                  S_OK);
    }
    void TearDown() override
    {
        // The loader holds a lock on its module while it lives, so it has to go before unused
        // libraries can be freed. The store is put back last, after the modules have been let go.
        loader_ = nullptr;
        CoFreeUnusedLibraries();
        SetRegistrationStore(nullptr);
    }

    // A document works: it loads text and shows it again.
    static void ExpectDocument(IUnknown* object)
    {
        ComPtr<IXMLDOMDocument2> doc;
        // A failed assertion leaves only this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_EQ(object->QueryInterface(IXMLDOMDocument2::iid, doc.PutVoid()), S_OK);
        VARIANT_BOOL loaded = VARIANT_FALSE;
        ASSERT_EQ(doc->loadXML(Bstr(u"<made/>"), &loaded), S_OK);
        Bstr xml;
        doc->get_xml(&xml);
        // The document adds a line end after the root element that the loaded text did not have.
        EXPECT_EQ(xml.Utf8(), "<made/>\n");
    }

    ComPtr<IXMLLoader> loader_;
};

TEST_F(DomFactoryFixture, RegistersTheLoaderClassAndItsProgIds)
{
    char real[PATH_MAX];
    // The module is registered under its resolved path, so links and relative parts must be
    // removed before the two are compared.
    ASSERT_TRUE(realpath(KELVO_DOM_FACTORY_MODULE, real));
    const std::string clsid = "{725942BF-250F-429D-B761-319B24DB689F}";
    const std::string key = kLoaderKey;
    // An empty name stands for the default value of the key.
    struct {
        std::string key;
        const char* name;
        std::string value;
    } cases[] = {
        {"KELvo.XML.Loader.1", "", "XML Loader"},
        {"KELvo.XML.Loader.1\\CLSID", "", clsid},
        {"KELvo.XML.Loader", "", "XML Loader"},
        {"KELvo.XML.Loader\\CLSID", "", clsid},
        {"KELvo.XML.Loader\\CurVer", "", "KELvo.XML.Loader.1"},
        {key, "", "XML Loader"},
        {key + "\\ProgID", "", "KELvo.XML.Loader.1"},
        {key + "\\VersionIndependentProgID", "", "KELvo.XML.Loader"},
        {key + "\\InprocServer32", "", real},
        {key + "\\InprocServer32", "ThreadingModel", "Both"},
        {key + "\\TypeLib", "", "{A595B169-3D79-4AB6-8ABE-C9DD61673B8E}"},
    };
    auto store = GetRegistrationStore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.name);
        EXPECT_EQ(store->GetValue(c.key, c.name), c.value);
    }
    EXPECT_TRUE(store->KeyExists(key + "\\Programmable"));
    EXPECT_TRUE(store->KeyExists(key + "\\Implemented Categories\\{EE3623B0-02CE-11d3-9602-00000101371B}"));

    // The fixture's loader is released first, so no object of the module is alive when its
    // registration is taken away.
    loader_ = nullptr;
    ASSERT_EQ(UnregisterModule(KELVO_DOM_FACTORY_MODULE), S_OK);
    EXPECT_FALSE(store->KeyExists(key));
    EXPECT_TRUE(store->KeyExists("CLSID")) << "the CLSID key itself is kept";
    EXPECT_FALSE(store->KeyExists("KELvo.XML.Loader.1"));
    EXPECT_FALSE(store->KeyExists("KELvo.XML.Loader"));
}

TEST_F(DomFactoryFixture, CreatesByClassIdentifierOrProgIdAndRefusesTheRest)
{
    // A class that only a local server serves.
    GetRegistrationStore()->SetValue("CLSID\\{5E0C7A21-93B4-4F8E-A1D2-6B7C8D9E0F11}\\LocalServer32", "", "/bin/true");
    enum Made { None, Document, Loader };
    // The failures show the two steps of CreateObject. A text that is neither a class identifier
    // nor a known ProgID, such as the one without its closing brace, ends with the ProgID lookup's
    // CO_E_CLASSSTRING. A well-formed identifier passes the lookup and fails only at creation, as
    // unregistered or because just in-process servers are asked for.
    struct {
        const char16_t* id;
        HRESULT hr;
        Made made;
    } cases[] = {
        {u"{F6D90F11-9C73-11D3-B32E-00C04F990BB4}", S_OK, Document},
        {u"{F6D90F12-9C73-11D3-B32E-00C04F990BB4}", S_OK, Document},
        {u"{f6d90f11-9c73-11d3-b32e-00c04f990bb4}", S_OK, Document},
        {u"{725942BF-250F-429D-B761-319B24DB689F}", S_OK, Loader},
        {u"KELvo.XML.Loader", S_OK, Loader},
        {u"KELvo.XML.Loader.1", S_OK, Loader},
        {u"", CO_E_CLASSSTRING, None},
        {u"No.Such.Class", CO_E_CLASSSTRING, None},
        {u"{F6D90F11-9C73-11D3-B32E-00C04F990BB4", CO_E_CLASSSTRING, None},
        {u"{0A1B2C3D-0000-4000-8000-000000000001}", REGDB_E_CLASSNOTREG, None},
        {u"{5E0C7A21-93B4-4F8E-A1D2-6B7C8D9E0F11}", REGDB_E_CLASSNOTREG, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.id));
        // A new pointer for each row, so that an object from the row before cannot hide a failed
        // call that returned nothing.
        ComPtr<IUnknown> object;
        EXPECT_EQ(loader_->CreateObject(Bstr(c.id), object.Put()), c.hr);
        EXPECT_EQ(object != nullptr, c.made != None);
        if (c.made == Document) ExpectDocument(object.Get());
        if (c.made == Loader) { EXPECT_TRUE(object.As<IXMLLoader>()); }
        // No error information of the loader's own.
        ComPtr<IErrorInfo> info;
        // S_FALSE means that no error information is waiting on this thread.
        if (FAILED(c.hr)) { EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE); }
    }
    // The ProgID is valid, so the lookup succeeds and E_POINTER is the answer of the creation, to
    // which the loader hands the pointer unchecked.
    EXPECT_EQ(loader_->CreateObject(Bstr(u"KELvo.XML.Loader"), nullptr), E_POINTER);
}

TEST_F(DomFactoryFixture, DocumentMethodsAndLateBoundCalls)
{
    ComPtr<IUnknown> plain, freeThreaded;
    ASSERT_EQ(loader_->CreateDOMDocument(plain.Put()), S_OK);
    ASSERT_EQ(loader_->CreateFreeThreadedDOMDocument(freeThreaded.Put()), S_OK);
    ExpectDocument(plain.Get());
    ExpectDocument(freeThreaded.Get());
    // Each call makes an object of its own.
    EXPECT_FALSE(IsSameObject(plain.Get(), freeThreaded.Get()));

    // As a script calls it.
    ComPtr<IDispatch> d = loader_.As<IDispatch>();
    ASSERT_TRUE(d);
    Variant result;
    // A late-bound call has no pointer to pass for the new object; it arrives in the result
    // variant instead.
    ASSERT_EQ(DispatchCall(d.Get(), u"CreateDOMDocument", DISPATCH_METHOD, nullptr, 0, &result), S_OK);
    ASSERT_EQ(result.Type(), VT_UNKNOWN);
    ExpectDocument(result.Unknown());
    Variant progId(u"KELvo.XML.Loader");
    // The name is written in lower case on purpose, as late-bound names are found in any letter
    // case. The result variant is used again and now holds the loader instead of the document.
    ASSERT_EQ(DispatchCall(d.Get(), u"createobject", DISPATCH_METHOD, &progId, 1, &result), S_OK);
    EXPECT_TRUE(ComPtr<IUnknown>(result.Unknown()).As<IXMLLoader>());
    Variant unknown(u"No.Such.Class");
    EXCEPINFO excep;
    // Called early-bound, this ProgID returns CO_E_CLASSSTRING directly. Through IDispatch the
    // same failure becomes DISP_E_EXCEPTION, and the method's own code moves to scode.
    EXPECT_EQ(DispatchCall(d.Get(), u"CreateObject", DISPATCH_METHOD, &unknown, 1, &result, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, CO_E_CLASSSTRING);

    // The loader answers its own interfaces and nothing else.
    ComPtr<IUnknown> other;
    EXPECT_EQ(loader_->QueryInterface(IXMLDOMDocument2::iid, other.PutVoid()), E_NOINTERFACE);
}

} // namespace
