// What the dial-plan cases share: a store seeded with the base configuration, a read-write
// toolkit connection over it, and short forms for groups, translators and stored keys.
#pragma once
#include "Components/Configuration/ConfigLayout/SeedLoader.h"
#include "Components/Configuration/SettingsKit/CtkAddressGroups.h"
#include "Components/Configuration/SettingsKit/CtkCollectionBase.h"
#include "Components/Configuration/SettingsKit/CtkConnection.h"
#include "Components/Configuration/SettingsKit/CtkGenericClasses.h"
#include "Components/Configuration/SettingsKit/SettingsKitRoot.h"
#include "Components/Configuration/SettingsKitSupport/ConfigPropertyAccess.h"
#include "Components/Configuration/tests/SettingsStoreTestSupport.h"

#include <string>
#include <vector>

namespace KELvo::SettingsStore::Tests {

// Seeds a store, opens the toolkit over it and hands each case the virtual PBX and its root
// translator. SetUp goes from the stored base configuration to the toolkit connection, then to the
// switchboard and its translator, and each step needs the one before. The helpers work on two
// levels: some make address groups and translators through the facade, others read or write the
// configuration objects beneath it.
class ToolkitDialPlanTest : public SettingsStoreTest {
protected:
    void SetUp() override
    {
        SettingsStoreTest::SetUp();
        ComPtr<IConfigConnection> c = Connect();
        ASSERT_NO_THROW(KELvo::ConfigLayout::LoadSeedFile(c.Get(), KELVO_BASE_CONFIGURATION));
        // The seed goes in through a connection of its own, so it is committed before the toolkit
        // opens another one and asks it for the switchboard.
        ASSERT_EQ(c->CommitTransaction(), Platform::S_OK);
        kit_ = CSettingsKit::Make();
        ASSERT_EQ(kit_->get_Connection(CM_MODE_READWRITE, nullptr, connection_.Put()), Platform::S_OK);
        ASSERT_EQ(connection_->get_Switchboard(switchboard_.Put()), Platform::S_OK) << ErrorDescription().Utf8();
        ASSERT_EQ(switchboard_->get_AddressTranslator(root_.Put()), Platform::S_OK);
    }

    // The core offers what the interface does not, such as NewCtkObject and Config(). It is looked
    // up on each call, so it follows connection_ when a case replaces it.
    CtkConnection& Core() { return static_cast<CtkConnection&>(*CtkCoreOf(connection_.Get())); }

    static ComPtr<ICtkSwitchboardAddressGroup> P(const char16_t* prefix)
    {
        return ComPtr<ICtkSwitchboardAddressGroup>(MakeAddressPrefix(Bstr(prefix)).Get());
    }
    static ComPtr<ICtkSwitchboardAddressGroup> R(const char16_t* begin, const char16_t* end)
    {
        return MakeAddressGroupFromTexts(Bstr(begin), Bstr(end));
    }

    static ComPtr<IConfigObject> ConfigOf(ICtkObject* object)
    {
        ComPtr<IConfigObject> config;
        EXPECT_EQ(GetCtkObjectConfigObject(object, config.Put()), Platform::S_OK);
        return config;
    }
    // The keys of a translator's "Map", in stored order.
    static std::vector<std::string> Keys(ICtkSwitchboardAddressTranslator2* translator)
    {
        ComPtr<IConfigObject> map;
        EXPECT_EQ(GetConfigPropertyObject(ConfigOf(translator).Get(), u"Map", map.Put()), Platform::S_OK);
        std::int32_t count = 0;
        GetConfigPropertyLong(map.Get(), u"Count", &count);
        std::vector<std::string> keys;
        for (std::int32_t i = 0; i < count; ++i) {
            ComPtr<IConfigObject> item;
            // The name of an item is its index as one character, so this reaches indexes 0 to 9.
            EXPECT_EQ(GetConfigPropertyObject(map.Get(), std::u16string(1, u'0' + i).c_str(), item.Put()), Platform::S_OK);
            Bstr key;
            GetConfigPropertyString(item.Get(), u"Key", &key);
            keys.push_back(key.Utf8());
        }
        return keys;
    }
    // A "Map" item written as another writer of the configuration would: no checks.
    void AppendRawKey(ICtkSwitchboardAddressTranslator2* translator, const char16_t* key)
    {
        CCtkObjectBase* mapCore = nullptr;
        Core().GetCtkObjectFromProperty(ConfigOf(translator).Get(), u"Map", &g_ctkArrayClass, &mapCore);
        CCtkObjectBase* item = nullptr;
        ComPtr<ICtkObject> made = Core().NewCtkObject(g_ctkKVPairClass, &item);
        // The pair joins the array first and gets its key afterwards, through a plain property
        // write on its configuration object.
        static_cast<CCtkCollectionBase&>(*mapCore).InsertEntry(-1, MakeNumberedEntry(made));
        ASSERT_EQ(PutConfigPropertyString(item->Config(), u"Key", Bstr(key)), Platform::S_OK);
    }
    ComPtr<ICtkSwitchboardAddressTranslator2> Child(ICtkSwitchboardAddressTranslator2* parent, const char16_t* prefix,
                                                    const char16_t* serviceType = nullptr)
    {
        ComPtr<ICtkSwitchboardAddressTranslator2> child;
        // A failed creation is recorded with its prefix but does not stop the case, so the caller
        // still gets a pointer to look at.
        EXPECT_EQ(parent->CreateChildAddressTranslator(P(prefix).Get(), Bstr(serviceType), child.Put()), Platform::S_OK)
            << Platform::Utf16ToUtf8(prefix);
        return child;
    }

    // Members are destroyed in reverse order: the translator and the switchboard let go before the
    // connection, and the kit goes last.
    ComPtr<CSettingsKit> kit_;
    ComPtr<ICtkConnection> connection_;
    ComPtr<ICtkSwitchboard> switchboard_;
    ComPtr<ICtkSwitchboardAddressTranslator2> root_;
};

} // namespace KELvo::SettingsStore::Tests
