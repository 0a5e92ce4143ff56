// The value objects of ConstValues: constants and collections defined in the configuration,
// loaded by the manager when an active object reads a property that refers to them, and
// read through their IValue (also through the proxies clients hold) or through the reader's
// conversions (the default member).
#include "Components/Orb/ConfigObjectReader.h"
#include "Components/Orb/ConstValues/ConstValues.h"
#include "Components/Orb/tests/OrbTestSupport.h"
#include "Platform/Com/Enum.h"
#include "Platform/Com/Expando.h"

#include <functional>

namespace KELvo::Orb::Tests {
namespace {

// A value as the cases write it: 42, 'text', [elements] for a collection object, key=value
// for a pair object, unknown:... for an object held as VT_UNKNOWN, empty, null.
std::string Show(const Variant& v)
{
    // A type outside these cases comes back as text such as "type 11" and is not a failure here,
    // so a wrong type shows up in the caller's comparison together with what was found.
    switch (v.Type()) {
    case Platform::VT_EMPTY: return "empty";
    case Platform::VT_I4: return std::to_string(v.I4());
    // The quotes keep the text '42' apart from the number 42, and the empty text '' apart from a
    // failed read, which ValueOf gives as nothing at all.
    case Platform::VT_BSTR: return "'" + v.Str().Utf8() + "'";
    case Platform::VT_DISPATCH:
    case Platform::VT_UNKNOWN: break;
    default: return "type " + std::to_string(v.Type());
    }
    // The prefix describes only the variant at hand. Elements and pair values go through Show
    // again and get their own, so a pair held as VT_DISPATCH around an object held as VT_UNKNOWN
    // reads p=unknown:object.
    const std::string prefix = v.Type() == Platform::VT_UNKNOWN ? "unknown:" : "";
    if (!v.Unknown()) return prefix + "null";
    ComPtr<IValueCollection> collection;
    ComPtr<IKVPair> pair;
    if (Platform::SUCCEEDED(v.Unknown()->QueryInterface(IID_IValueCollection, collection.PutVoid()))) {
        // The count starts at 0 so that a failing get_Count is reported and the loop then reads
        // nothing.
        std::int32_t count = 0;
        EXPECT_EQ(collection->get_Count(&count), Platform::S_OK);
        std::string text = prefix + "[";
        for (std::int32_t i = 0; i < count; ++i) {
            Variant item;
            EXPECT_EQ(collection->get_Item(i, &item), Platform::S_OK);
            // Nested values recurse, which gives text such as ['s', 5, ['x']]. There is no depth
            // limit, so the values shown must not contain themselves.
            text += (i ? ", " : "") + Show(item);
        }
        return text + "]";
    }
    if (Platform::SUCCEEDED(v.Unknown()->QueryInterface(IID_IKVPair, pair.PutVoid()))) {
        // The key is written without quotes and the value in its own notation, so the key k with
        // the number 7 becomes k=7.
        Bstr key;
        Variant value;
        EXPECT_EQ(pair->get_Key(&key), Platform::S_OK);
        EXPECT_EQ(pair->get_Value(&value), Platform::S_OK);
        return prefix + key.Utf8() + "=" + Show(value);
    }
    // An object that answers neither interface, such as the active object inside
    // PairOfPlainObject, is named without any detail.
    return prefix + "object";
}

// A configuration object as another process sees it through the channel: everything reaches
// the object, but its property enumerator's Next, a local method, fails as its proxy does.
class CRemoteSeenObject final : public Platform::ComObject<CRemoteSeenObject, Platform::DispatchImpl<IConfigObject>> {
public:
    // The wrapper outlives the temporary pointer that callers pass in, so object_ has to hold a
    // reference of its own.
    explicit CRemoteSeenObject(IConfigObject* object) : object_(object) {}
    HRESULT get_ID(Bstr* v) override { return object_->get_ID(v); }
    HRESULT get_Class(Bstr* v) override { return object_->get_Class(v); }
    HRESULT get_Properties(IConfigProperties** v) override { return object_->get_Properties(v); }
    // The call itself succeeds and hands out a working pointer; the failure appears only when Next
    // is called on it. A loader that checks just this result would therefore miss it.
    // get_Properties and get_Property still reach the real object.
    HRESULT EnumerateProperties(IEnumConfigProperty** v) override
    {
        if (!v) return Platform::E_POINTER;
        *v = CUnmarshalledEnumerator::Make().Detach();
        // Detach has given the new enumerator's reference to the caller, who must release it.
        return Platform::S_OK;
    }
    HRESULT get_Property(const Bstr& n, Variant* v) override { return object_->get_Property(n, v); }
    HRESULT put_Property(const Bstr& n, const Variant& v) override { return object_->put_Property(n, v); }
    HRESULT CreateObject(const Bstr& n, const Bstr& c, const Bstr& i, IConfigObject** o) override
    {
        return object_->CreateObject(n, c, i, o);
    }
    HRESULT Delete(const Bstr& n) override { return object_->Delete(n); }
    HRESULT Lock() override { return object_->Lock(); }
    HRESULT Unlock() override { return object_->Unlock(); }
    HRESULT get_SD(Bstr* v) override { return object_->get_SD(v); }
    HRESULT put_SD(const Bstr& v) override { return object_->put_SD(v); }
    HRESULT get_LockOwner(Bstr* v) override { return object_->get_LockOwner(v); }
    HRESULT get_Parents(IConfigIdentities** v) override { return object_->get_Parents(v); }
    HRESULT RemoveAllProperties() override { return object_->RemoveAllProperties(); }

private:
    class CUnmarshalledEnumerator final : public Platform::ComObject<CUnmarshalledEnumerator, IEnumConfigProperty> {
    public:
        HRESULT Next(std::uint32_t, IConfigProperty**, std::uint32_t* fetched) override
        {
            // The count is cleared before failing, so a caller that reads it despite the error
            // sees no elements. A null count is accepted.
            if (fetched) *fetched = 0;
            return Platform::E_NOTIMPL;
        }
        HRESULT Skip(std::uint32_t) override { return Platform::E_NOTIMPL; }
        HRESULT Reset() override { return Platform::S_OK; }
        HRESULT Clone(IEnumConfigProperty**) override { return Platform::E_NOTIMPL; }
    };
    ComPtr<IConfigObject> object_;
};

// Each test gets a fresh configuration under Values, a manager started on it, and a reader that
// resolves references through that manager. Tests either read a property of Values through
// reader_, which yields a proxy, or create an instance themselves and load it with a reader from
// MakeReader.
class ValueObjectsTest : public ManagerTest {
protected:
    // The order matters: the objects are written and committed first, then the manager starts, and
    // only then is the read-only connection opened that the reader uses. A fatal failure in here
    // skips the test body, but TearDown still runs, so it must cope with an empty table and a null
    // reader.
    void SetUp() override
    {
        ManagerTest::SetUp();
#ifdef KELVO_CONST_VALUES_MODULE
        ASSERT_EQ(Platform::RegisterModule(KELVO_CONST_VALUES_MODULE), Platform::S_OK);
#endif
        ComPtr<IConfigConnection> writer = Connect();
        ComPtr<IConfigObject> values = Child(Root(writer.Get()).Get(), u"Values");
        // The parent is a parameter because value objects also occur inside others, as the value
        // of a pair, an element of an array or a member of an enumeration.
        const auto number = [&](IConfigObject* parent, const char16_t* name, const Variant& value) {
            Set(Child(parent, name, u"KELvo.ORB.Value.Number.1").Get(), u"Value", value);
        };
        const auto text = [&](IConfigObject* parent, const char16_t* name, const char16_t* value) {
            Set(Child(parent, name, u"KELvo.ORB.Value.String").Get(), u"Value", Variant(value));
        };
        // A null argument leaves the property out, while an empty text writes it as empty. The two
        // differ on loading: Concat3, with both parts empty, gives '', but ConcatWithoutFirst
        // fails with ORB_E_PROPERTY_NOT_FOUND.
        const auto concat = [&](const char16_t* name, const char16_t* first, const char16_t* second) {
            ComPtr<IConfigObject> o = Child(values.Get(), name, u"KELvo.ORB.Value.Concatenation.1");
            if (first) Set(o.Get(), u"First", Variant(first));
            if (second) Set(o.Get(), u"Second", Variant(second));
        };
        // Only Count is written here. The caller adds the elements under the names 0, 1, 2 and so
        // on, which lets a case give a count that does not match its elements.
        const auto array = [&](IConfigObject* parent, const char16_t* name, std::int32_t count) {
            ComPtr<IConfigObject> o = Child(parent, name, u"KELvo.ORB.Value.Array.1");
            Set(o.Get(), u"Count", Variant(count));
            return o;
        };
        const auto withProps = [&](const char16_t* name, const char16_t* progId,
                                   std::initializer_list<std::pair<const char16_t*, Variant>> props) {
            ComPtr<IConfigObject> o = Child(values.Get(), name, progId);
            for (const auto& [key, value] : props) Set(o.Get(), key, value);
            return o;
        };
        // The number is stored as text on purpose: loading has to convert it to VT_I4, so it shows
        // as 42 without quotes. BadNumber takes the same path with text that cannot be converted.
        number(values.Get(), u"Number", Variant(u"42"));
        number(values.Get(), u"NumberFromInteger", Variant(std::int32_t(-7)));
        number(values.Get(), u"BadNumber", Variant(u"abc"));
        Child(values.Get(), u"NumberWithoutValue", u"KELvo.ORB.Value.Number");
        text(values.Get(), u"Text", u"hello");
        concat(u"Concat1", u"abc", u"");
        concat(u"Concat2", u"", u"def");
        concat(u"Concat3", u"", u"");
        concat(u"ConcatWithoutFirst", nullptr, u"def");
        concat(u"ConcatWithoutBoth", nullptr, nullptr);
        ComPtr<IConfigObject> pair = withProps(u"Pair", u"KELvo.ORB.Value.KVPair.1", {{u"Key", Variant(u"k")}});
        // The pair's Value is itself a value object here, whereas PairOfText below stores a plain
        // text in the same property. Both forms have to load.
        number(pair.Get(), u"Value", Variant(std::int32_t(7)));
        ComPtr<IConfigObject> pairOfArray =
            withProps(u"PairOfArray", u"KELvo.ORB.Value.KVPair", {{u"Key", Variant(u"a")}});
        Set(array(pairOfArray.Get(), u"Value", 1).Get(), u"0", Variant(u"x"));
        withProps(u"PairOfText", u"KELvo.ORB.Value.KVPair", {{u"Key", Variant(u"t")}, {u"Value", Variant(u"plain")}});
        withProps(u"PairWithoutKey", u"KELvo.ORB.Value.KVPair", {{u"Value", Variant(std::int32_t(1))}});
        ComPtr<IConfigObject> plainPair =
            withProps(u"PairOfPlainObject", u"KELvo.ORB.Value.KVPair", {{u"Key", Variant(u"p")}});
        // This child is an active object but not a value object, so there is no inner value to
        // take and the pair has to keep the object itself, as VT_UNKNOWN.
        ComPtr<IConfigObject> active = Child(plainPair.Get(), u"Value", u"KELvo.OrbTest.ActiveObject.1");
        Set(active.Get(), u"Name", Variant(u"Plain"));
        array(values.Get(), u"ArrayEmpty", 0);
        // The count says 3 but only elements 0 and 1 exist, so the load gets as far as the name 2
        // and the error must mention that key.
        ComPtr<IConfigObject> shortArray = array(values.Get(), u"ArrayShort", 3);
        Set(shortArray.Get(), u"0", Variant(u"x"));
        Set(shortArray.Get(), u"1", Variant(u"y"));
        array(values.Get(), u"ArrayNegative", -1);
        array(values.Get(), u"ArrayHuge", 0x7FFFFFFF);
        ComPtr<IConfigObject> xyz = array(values.Get(), u"ArrayXYZ", 3);
        Set(xyz.Get(), u"0", Variant(u"x"));
        Set(xyz.Get(), u"1", Variant(u"y"));
        Set(xyz.Get(), u"2", Variant(u"z"));
        // Eleven elements reach the two-digit name 10. In name order 10 would come before 2, so
        // the expected end "8, 9, 10" shows that elements are looked up by number. Element 0 is a
        // value object, 1 a plain number and 2 a nested array.
        ComPtr<IConfigObject> mixed = array(values.Get(), u"ArrayMixed", 11);
        text(mixed.Get(), u"0", u"s");
        Set(mixed.Get(), u"1", Variant(std::int32_t(5)));
        Set(array(mixed.Get(), u"2", 1).Get(), u"0", Variant(u"x"));
        // The temporary Bstr lives until the end of the full expression, so the pointer taken from
        // it stays valid throughout the call of Set.
        for (int i = 3; i < 11; ++i) Set(mixed.Get(), Bstr::FromUtf8(std::to_string(i)).View().data(), Variant(i));
        // The names are chosen for their order: C is U+0043 and a is U+0061, so an ordering that
        // ignores case would give a, b, C and a different result for Enum.
        const std::initializer_list<std::pair<const char16_t*, Variant>> ab = {
            {u"a", Variant(std::int32_t(1))}, {u"b", Variant(std::int32_t(2))}, {u"C", Variant(std::int32_t(3))}};
        // The lists cover the rules for splitting at commas. One comma at the end adds no element,
        // so "a,b," gives [1, 2], but a leading one makes an empty name that is looked up and not
        // found. Blanks belong to the name, so "a, b" asks for " b". A name may repeat, and an
        // empty list gives an empty collection.
        const std::pair<const char16_t*, const char16_t*> lists[] = {
            {u"ListBA", u"b,a"}, {u"ListTrailing", u"a,b,"}, {u"ListEmpty", u""},
            {u"ListRepeat", u"a,a"}, {u"ListBlank", u"a, b"}, {u"ListLeadingComma", u",a"}};
        for (const auto& [name, list] : lists) {
            ComPtr<IConfigObject> o = withProps(name, u"KELvo.ORB.Value.List.1", ab);
            Set(o.Get(), u"List", Variant(list));
        }
        withProps(u"Enum", u"KELvo.ORB.Value.Enum.1", ab);
        withProps(u"EnumReserved", u"KELvo.ORB.Value.Enum.1", {});
        // The only member is a value object, and the enumeration must deliver its value 'inner'
        // instead of the object.
        ComPtr<IConfigObject> nested = withProps(u"EnumNested", u"KELvo.ORB.Value.Enum.1", {});
        text(nested.Get(), u"t", u"inner");
        ComPtr<IConfigObject> broken =
            withProps(u"EnumBroken", u"KELvo.ORB.Value.Enum.1", {{u"a", Variant(std::int32_t(1))}});
        // Member a can be read and member b cannot. The whole load has to fail, with the path of
        // the inner object in the error, instead of giving a shorter collection.
        number(broken.Get(), u"b", Variant(u"not a number"));
        ASSERT_EQ(writer->CommitTransaction(), Platform::S_OK);

        StartManager();
        connection_ = Connect(CFG_MODE_READONLY);
        values_ = Object(Root(connection_.Get()).Get(), u"Values");
        // The path given here is the start of the paths that the errors mention, such as
        // Values\BadNumber.
        reader_ = MakeReader(u"Values", values_.Get());
    }
    void TearDown() override
    {
        // The reader goes first because it works on table_. The proxies are then detached from
        // their objects and the table is emptied, all before the base class takes down what it set
        // up.
        reader_ = nullptr;
        for (auto& [id, entry] : table_) entry.proxy->UpdateRef(nullptr, nullptr);
        table_.clear();
        ManagerTest::TearDown();
    }

    // Returns null when the property does not hold an object. That case records no failure here,
    // so a caller that passes a wrong name or kind of property ends up with a null pointer.
    static ComPtr<IConfigObject> Object(IConfigObject* parent, const char16_t* name)
    {
        Variant value;
        EXPECT_EQ(parent->get_Property(Bstr(name), &value), Platform::S_OK);
        ComPtr<IConfigObject> object;
        if (value.Type() == Platform::VT_DISPATCH && value.Dispatch())
            EXPECT_EQ(value.Dispatch()->QueryInterface(IID_IConfigObject, object.PutVoid()), Platform::S_OK);
        return object;
    }
    // The path and the object must belong together: the object is what gets read, while the path
    // appears in error descriptions. Every reader made here shares table_, which TearDown empties.
    ComPtr<CConfigObjectReader> MakeReader(const char16_t* path, IConfigObject* object)
    {
        return CConfigObjectReader::Make(manager_.Get(), connection_.Get(), table_, Bstr(path), object);
    }
    // The IValue of the value object that property `key` of Values refers to, through its
    // proxy; null when the read fails, with the failure in *hr.
    ComPtr<IValue> ValueObject(const char16_t* key, HRESULT* hr)
    {
        Variant proxy;
        ComPtr<IValue> value;
        *hr = reader_->GetPropertyValue(Bstr(key), 0, 0, &proxy);
        // Returning at once matters to callers that look at the error description afterwards,
        // since no other COM call comes between the failure and their look at it.
        if (Platform::FAILED(*hr)) return value;
        // The type 0 in the request is VT_EMPTY and asks for no conversion. The reference
        // therefore arrives as the proxy object and not as its default member.
        EXPECT_EQ(proxy.Type(), Platform::VT_UNKNOWN);
        EXPECT_EQ(proxy.Unknown()->QueryInterface(IID_IValue, value.PutVoid()), Platform::S_OK);
        return value;
    }
    // For keys that are expected to load. A failure is reported with the key and null is returned,
    // which callers here dereference directly, so do not use it for a key that may fail.
    ComPtr<IValue> ValueObject(const char16_t* key)
    {
        // No start value is needed, because the other overload sets the result before it can
        // return.
        HRESULT hr;
        ComPtr<IValue> value = ValueObject(key, &hr);
        EXPECT_EQ(hr, Platform::S_OK) << Bstr(key).Utf8();
        return value;
    }
    // Its value as the cases write it.
    std::string ValueOf(const char16_t* key, HRESULT* hr)
    {
        ComPtr<IValue> value = ValueObject(key, hr);
        // Show never returns an empty text, so this result cannot be confused with any value that
        // was loaded.
        if (!value) return "";
        Variant v;
        EXPECT_EQ(value->get_Value(&v), Platform::S_OK);
        return Show(v);
    }
    // A new instance of the class, not kept by the manager, loaded from the configuration
    // object `key` of Values.
    ComPtr<IActiveObject> CreateAndLoad(const char16_t* progId, const char16_t* key, std::int32_t* flags)
    {
        // The object is created directly and not through the manager, so the caller gets the
        // instance itself without a proxy and holds the reference that decides how long it lives.
        ComPtr<IActiveObject> object;
        EXPECT_EQ(Platform::CreateInstanceByName(progId, nullptr, IID_IActiveObject, object.PutVoid()), Platform::S_OK);
        if (!object) return object;
        const std::u16string path = std::u16string(u"Values\\") + key;
        *flags = -1;
        // The flags were just set to -1, a value that no case expects, so a Load that leaves them
        // alone can be told from one that reports 0.
        ComPtr<CConfigObjectReader> reader = MakeReader(path.c_str(), Object(values_.Get(), key).Get());
        EXPECT_EQ(object->Load(reader.Get(), flags), Platform::S_OK);
        return object;
    }

    ComPtr<IConfigConnection> connection_;
    ComPtr<IConfigObject> values_;
    // Shared by reader_ and by every reader from MakeReader. It is declared before reader_ and so
    // destroyed after it, should TearDown not have emptied it.
    CObjectTable table_;
    ComPtr<CConfigObjectReader> reader_;
};

TEST_F(ValueObjectsTest, EachClassLoadsItsValueFromItsConfigurationObject)
{
    struct Case {
        const char16_t* key;
        HRESULT expected;
        std::string value;                  // on success
        // The parts are matched as they stand, blanks included. The label "key:" is followed by
        // two blanks, so the third blank in "key:   b" belongs to the name " b" taken from the
        // list "a, b".
        std::vector<std::string> mentioned; // in the error's description on failure
    };
    const Case cases[] = {
        {u"Number", Platform::S_OK, "42", {}},
        {u"NumberFromInteger", Platform::S_OK, "-7", {}},
        {u"BadNumber", ORB_E_INVALID_TYPE, "", {"Value", "VT_I4", "Values\\BadNumber"}},
        {u"NumberWithoutValue", ORB_E_PROPERTY_NOT_FOUND, "", {"Value", "Values\\NumberWithoutValue"}},
        {u"Text", Platform::S_OK, "'hello'", {}},
        {u"Concat1", Platform::S_OK, "'abc'", {}},
        {u"Concat2", Platform::S_OK, "'def'", {}},
        {u"Concat3", Platform::S_OK, "''", {}},
        {u"ConcatWithoutFirst", ORB_E_PROPERTY_NOT_FOUND, "", {"key:  First"}},
        {u"ConcatWithoutBoth", ORB_E_PROPERTY_NOT_FOUND, "", {"key:  First"}},
        // A pair keeps the value of a value object it refers to, not the object.
        {u"Pair", Platform::S_OK, "k=7", {}},
        {u"PairOfArray", Platform::S_OK, "a=['x']", {}},
        {u"PairOfText", Platform::S_OK, "t='plain'", {}},
        {u"PairOfPlainObject", Platform::S_OK, "p=unknown:object", {}},
        {u"PairWithoutKey", ORB_E_PROPERTY_NOT_FOUND, "", {"key:  Key"}},
        {u"ArrayEmpty", Platform::S_OK, "[]", {}},
        {u"ArrayShort", ORB_E_PROPERTY_NOT_FOUND, "", {"key:  2", "Values\\ArrayShort"}},
        {u"ArrayNegative", Platform::E_INVALIDARG, "", {}},
        // A count is not trusted to size the list: the first missing element ends the load.
        {u"ArrayHuge", ORB_E_PROPERTY_NOT_FOUND, "", {"key:  0", "Values\\ArrayHuge"}},
        {u"ArrayXYZ", Platform::S_OK, "['x', 'y', 'z']", {}},
        {u"ArrayMixed", Platform::S_OK, "['s', 5, ['x'], 3, 4, 5, 6, 7, 8, 9, 10]", {}},
        {u"ListBA", Platform::S_OK, "[2, 1]", {}},
        {u"ListTrailing", Platform::S_OK, "[1, 2]", {}},
        {u"ListEmpty", Platform::S_OK, "[]", {}},
        {u"ListRepeat", Platform::S_OK, "[1, 1]", {}},
        {u"ListBlank", ORB_E_PROPERTY_NOT_FOUND, "", {"key:   b"}},
        {u"ListLeadingComma", ORB_E_PROPERTY_NOT_FOUND, "", {"path: Values\\ListLeadingComma"}},
        // In name order by UTF-16 code units (C before a); the class property is left out.
        {u"Enum", Platform::S_OK, "[3, 1, 2]", {}},
        {u"EnumReserved", Platform::S_OK, "[]", {}},
        {u"EnumNested", Platform::S_OK, "['inner']", {}},
        {u"EnumBroken", ORB_E_INVALID_TYPE, "", {"Values\\EnumBroken\\b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.key).Utf8());
        // No case expects E_UNEXPECTED, so a result that was never written fails the comparison
        // below.
        HRESULT hr = Platform::E_UNEXPECTED;
        const std::string value = ValueOf(c.key, &hr);
        EXPECT_EQ(hr, c.expected);
        if (Platform::SUCCEEDED(c.expected)) EXPECT_EQ(value, c.value);
        const std::string text = ErrorDescription();
        // Every listed part must occur, in any order, and the full description is printed when one
        // does not. Cases that succeed list no parts.
        for (const std::string& part : c.mentioned) EXPECT_NE(text.find(part), std::string::npos) << text;
    }
}

TEST_F(ValueObjectsTest, ReadersConvertAReferenceToAValueObjectThroughItsDefaultMember)
{
    struct Case {
        const char16_t* key;
        std::int32_t type;
        HRESULT expected;
        Variant value;
    };
    // The same object answers differently depending on the type asked for: Number gives 42 as
    // VT_I4 and '42' as VT_BSTR. A collection has no text form, and the text hello is no number;
    // both end in ORB_E_INVALID_TYPE.
    const Case cases[] = {
        {u"Number", Platform::VT_I4, Platform::S_OK, Variant(std::int32_t(42))},
        {u"Number", Platform::VT_BSTR, Platform::S_OK, Variant(u"42")},
        {u"Text", Platform::VT_BSTR, Platform::S_OK, Variant(u"hello")},
        {u"Text", Platform::VT_I4, ORB_E_INVALID_TYPE, Variant()},
        {u"Concat2", Platform::VT_BSTR, Platform::S_OK, Variant(u"def")},
        {u"Pair", Platform::VT_BSTR, Platform::S_OK, Variant(u"k")}, // a pair converts as its key
        {u"ArrayXYZ", Platform::VT_BSTR, ORB_E_INVALID_TYPE, Variant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Bstr(c.key).Utf8() << " as " << c.type);
        Variant value;
        EXPECT_EQ(reader_->GetPropertyValue(Bstr(c.key), c.type, 0, &value), c.expected);
        // The result is compared for failures too, where the expected Variant() means that the
        // output must be left empty.
        EXPECT_TRUE(value == c.value) << Show(value);
    }
}

TEST_F(ValueObjectsTest, ACollectionIsReadByIndexAndByEnumeratorsThatMoveIndependently)
{
    Variant proxy, value;
    // Asking for VT_UNKNOWN gives the object itself, so the default member is not used and the
    // collection must be fetched through IValue.
    ASSERT_EQ(reader_->GetPropertyValue(Bstr(u"ArrayXYZ"), Platform::VT_UNKNOWN, 0, &proxy), Platform::S_OK);
    ComPtr<IValue> object;
    ASSERT_EQ(proxy.Unknown()->QueryInterface(IID_IValue, object.PutVoid()), Platform::S_OK);
    ASSERT_EQ(object->get_Value(&value), Platform::S_OK);
    ComPtr<IValueCollection> collection;
    ASSERT_EQ(value.Dispatch()->QueryInterface(IID_IValueCollection, collection.PutVoid()), Platform::S_OK);

    // With three elements the valid indexes are 0 to 2, so the cases stand on both sides of each
    // bound.
    const std::pair<std::int32_t, HRESULT> items[] = {
        {-1, Platform::E_INVALIDARG}, {0, Platform::S_OK}, {2, Platform::S_OK}, {3, Platform::E_INVALIDARG}};
    for (const auto& [index, expected] : items) {
        // The variant starts with a text in it, so the check for empty below proves that a failing
        // get_Item clears its output and does not merely leave it alone.
        Variant item(u"left over");
        EXPECT_EQ(collection->get_Item(index, &item), expected) << index;
        if (Platform::FAILED(expected)) EXPECT_TRUE(item.IsEmpty()) << index;
    }

    ComPtr<Platform::IEnumVARIANT> e, clone;
    ASSERT_EQ(collection->EnumerateValues(e.Put()), Platform::S_OK);
    const auto next = [](Platform::IEnumVARIANT* en, Platform::ULONG wanted, HRESULT* hr) {
        // Every slot starts filled and the count starts at 99, so the text shows what Next really
        // wrote. With three elements and five wanted, the result "3: 'x' 'y' 'z' empty empty"
        // proves that the unused slots were cleared as well.
        std::vector<Variant> out(wanted, Variant(u"left over"));
        Platform::ULONG fetched = 99;
        *hr = en->Next(wanted, out.data(), &fetched);
        std::string text = std::to_string(fetched) + ":";
        for (const Variant& v : out) text += " " + Show(v);
        return text;
    };
    enum Op { Next, Skip, Reset, Clone, NextOfClone };
    struct Step {
        Op op;
        Platform::ULONG count;
        HRESULT expected;
        std::string shown; // Next: fetched count and every entry
    };
    // The steps share one position and depend on their order. After x and y it is 2, and the clone
    // starts there: it reads z and runs out, yet the original still reads z afterwards. S_FALSE
    // means fewer elements than asked for, so skipping exactly 3 from the start is S_OK, and so is
    // skipping 0 at the end.
    const Step steps[] = {
        {Next, 5, Platform::S_FALSE, "3: 'x' 'y' 'z' empty empty"},
        {Skip, 1, Platform::S_FALSE, ""},
        {Next, 1, Platform::S_FALSE, "0: empty"},
        {Reset, 0, Platform::S_OK, ""},
        {Next, 1, Platform::S_OK, "1: 'x'"},
        {Next, 1, Platform::S_OK, "1: 'y'"},
        {Clone, 0, Platform::S_OK, ""},
        {NextOfClone, 2, Platform::S_FALSE, "1: 'z' empty"},
        {Next, 1, Platform::S_OK, "1: 'z'"},
        {Reset, 0, Platform::S_OK, ""},
        {Skip, 3, Platform::S_OK, ""},
        {Skip, 0, Platform::S_OK, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << " " << s.count);
        HRESULT hr = Platform::E_UNEXPECTED;
        switch (s.op) {
        // The call that sets hr is an argument of this check, so hr is compared only after the
        // switch.
        case Next: EXPECT_EQ(next(e.Get(), s.count, &hr), s.shown); break;
        case NextOfClone: EXPECT_EQ(next(clone.Get(), s.count, &hr), s.shown); break;
        case Skip: hr = e->Skip(s.count); break;
        case Reset: hr = e->Reset(); break;
        case Clone: hr = e->Clone(clone.Put()); break;
        }
        EXPECT_EQ(hr, s.expected);
    }

    // _NewEnum hands out an enumerator too, and the fetched count may be left out.
    ComPtr<Platform::IUnknown> unknown;
    // The enumerator in e stands at the end by now, while the one fetched here must start afresh:
    // the second of its first two elements is y.
    ASSERT_EQ(collection->_NewEnum(unknown.Put()), Platform::S_OK);
    ASSERT_EQ(unknown->QueryInterface(Platform::IID_IEnumVARIANT, e.PutVoid()), Platform::S_OK);
    Variant two[2];
    EXPECT_EQ(e->Next(2, two, nullptr), Platform::S_OK);
    EXPECT_EQ(Show(two[1]), "'y'");
}

TEST_F(ValueObjectsTest, AnEnumeratorKeepsItsListAfterTheClientLetsGoOfTheValueObject)
{
    ComPtr<Platform::IEnumVARIANT> e;
    {
        // The instance is made directly because the manager and its proxies could otherwise keep
        // the value object alive. At the end of this block the object, its IValue and the
        // collection are let go, and the enumerator is all that remains.
        std::int32_t flags;
        ComPtr<IActiveObject> array = CreateAndLoad(u"KELvo.ORB.Value.Array.1", u"ArrayXYZ", &flags);
        ComPtr<IValue> value;
        ASSERT_EQ(array->QueryInterface(IID_IValue, value.PutVoid()), Platform::S_OK);
        ComPtr<IValueCollection> collection;
        ASSERT_EQ(value->GetInterface(IID_IValueCollection, collection.PutVoid()), Platform::S_OK);
        ASSERT_EQ(collection->EnumerateValues(e.Put()), Platform::S_OK);
    }
    // All three elements must still be there, so the enumerator has to own the list or share in
    // its ownership, not point into the released object.
    Variant all[3];
    Platform::ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, all, &fetched), Platform::S_OK);
    EXPECT_EQ(Show(all[0]) + Show(all[1]) + Show(all[2]), "'x''y''z'");
}

TEST_F(ValueObjectsTest, GetInterfaceAnswersThroughTheObjectThatTheValueHolds)
{
    // The pair objects of two pairs: one holding a number, one a collection.
    const auto pairOf = [&](const char16_t* key) {
        // This takes the pair object out of the value and not the value object around it. Both
        // have a GetInterface, and they answer for different things: the value object for the
        // pair, the pair for what it holds.
        Variant v;
        EXPECT_EQ(ValueObject(key)->get_Value(&v), Platform::S_OK);
        ComPtr<IKVPair> pair;
        EXPECT_EQ(v.Dispatch()->QueryInterface(IID_IKVPair, pair.PutVoid()), Platform::S_OK);
        return pair;
    };
    struct Case {
        const char* what;
        // The call is wrapped in a function so that the objects are read inside the loop, under
        // the trace of their own case, and not while the table is built.
        std::function<HRESULT(Platform::REFIID, void**)> getInterface;
        Platform::IID iid;
        HRESULT expected;
        std::string shown; // the object answered, as a value
    };
    // Two failures are kept apart. E_FAIL means that the value is no object at all, even when
    // IUnknown is asked for; E_NOINTERFACE means that there is an object but it lacks the
    // interface.
    const Case cases[] = {
        {"string", [&](auto iid, auto ppv) { return ValueObject(u"Text")->GetInterface(iid, ppv); }, IID_IValue,
         Platform::E_FAIL, ""},
        {"number", [&](auto iid, auto ppv) { return ValueObject(u"Number")->GetInterface(iid, ppv); },
         Platform::IID_IUnknown, Platform::E_FAIL, ""},
        {"pair", [&](auto iid, auto ppv) { return ValueObject(u"Pair")->GetInterface(iid, ppv); }, IID_IKVPair,
         Platform::S_OK, "k=7"},
        {"pair", [&](auto iid, auto ppv) { return ValueObject(u"Pair")->GetInterface(iid, ppv); },
         IID_IValueCollection, Platform::E_NOINTERFACE, ""},
        {"array", [&](auto iid, auto ppv) { return ValueObject(u"ArrayXYZ")->GetInterface(iid, ppv); },
         IID_IValueCollection, Platform::S_OK, "['x', 'y', 'z']"},
        {"array", [&](auto iid, auto ppv) { return ValueObject(u"ArrayXYZ")->GetInterface(iid, ppv); }, IID_IKVPair,
         Platform::E_NOINTERFACE, ""},
        {"pair of a number", [&](auto iid, auto ppv) { return pairOf(u"Pair")->GetInterface(iid, ppv); },
         Platform::IID_IUnknown, Platform::E_FAIL, ""},
        {"pair of an array", [&](auto iid, auto ppv) { return pairOf(u"PairOfArray")->GetInterface(iid, ppv); },
         IID_IValueCollection, Platform::S_OK, "['x']"},
        {"pair of an object", [&](auto iid, auto ppv) { return pairOf(u"PairOfPlainObject")->GetInterface(iid, ppv); },
         IID_IValueCollection, Platform::E_NOINTERFACE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<Platform::IUnknown> answered = Platform::MakeExpando(); // must be overwritten
        EXPECT_EQ(c.getInterface(c.iid, answered.PutVoid()), c.expected);
        if (Platform::FAILED(c.expected)) {
            EXPECT_EQ(answered, nullptr);
        } else {
            ASSERT_TRUE(answered);
            // A variant made from a plain IUnknown pointer is VT_UNKNOWN, which is why the prefix
            // is put before every expected text.
            EXPECT_EQ(Show(Variant(answered.Get())), "unknown:" + c.shown);
        }
    }
}

// At a hot restart the manager loads a changed enumeration through the committing
// connection, in the process that commits: every value is read all the same.
TEST_F(ValueObjectsTest, AnEnumerationSeenFromAnotherProcessLoadsEveryValue)
{
    ComPtr<IActiveObject> object;
    ASSERT_EQ(Platform::CreateInstanceByName(u"KELvo.ORB.Value.Enum.1", nullptr, IID_IActiveObject, object.PutVoid()),
              Platform::S_OK);
    // Only the configuration object is wrapped; the reader and the loaded class are the ordinary
    // ones. Next on the enumerator fails, so the load has to get the names in another way.
    ComPtr<IConfigObject> seen = CRemoteSeenObject::Make(Object(values_.Get(), u"Enum").Get());
    ComPtr<CConfigObjectReader> reader = MakeReader(u"Values\\Enum", seen.Get());
    std::int32_t flags = -1;
    ASSERT_EQ(object->Load(reader.Get(), &flags), Platform::S_OK);
    ComPtr<IValue> value;
    ASSERT_EQ(object->QueryInterface(IID_IValue, value.PutVoid()), Platform::S_OK);
    Variant loaded;
    ASSERT_EQ(value->get_Value(&loaded), Platform::S_OK);
    // Values and order must equal those of the Enum case loaded without the wrapper: C, a, b with
    // 3, 1, 2.
    EXPECT_EQ(Show(loaded), "[3, 1, 2]");
}

TEST_F(ValueObjectsTest, EveryClassIsAnActiveObjectThatNeverReloads)
{
    struct Case {
        const char16_t* progId;
        const char16_t* key;
        std::int32_t flags;
    };
    // Classes whose value is an object, that is the pair, array, list and enumeration, report the
    // flag value 1, and those with a plain text or number report 0. Array and Collection are two
    // names for one class and so load the same configuration object.
    const Case cases[] = {
        {u"KELvo.ORB.Value.String.1", u"Text", 0},      {u"KELvo.ORB.Value.Number.1", u"Number", 0},
        {u"KELvo.ORB.Value.Concatenation.1", u"Concat1", 0}, {u"KELvo.ORB.Value.KVPair.1", u"Pair", 1},
        {u"KELvo.ORB.Value.Array.1", u"ArrayEmpty", 1}, {u"KELvo.ORB.Value.Collection", u"ArrayEmpty", 1},
        {u"KELvo.ORB.Value.List.1", u"ListBA", 1},      {u"KELvo.ORB.Value.Enum", u"Enum", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Bstr(c.progId).Utf8());
        ComPtr<IActiveObject> object;
        ASSERT_EQ(Platform::CreateInstanceByName(c.progId, nullptr, IID_IActiveObject, object.PutVoid()),
                  Platform::S_OK);
        EXPECT_EQ(object->Ping(), Platform::S_OK);
        // Ping, Unload and get_Value must all succeed on an object that has not been loaded yet.
        EXPECT_EQ(object->Unload(), Platform::S_OK);
        ComPtr<IValue> value;
        ASSERT_EQ(object->QueryInterface(IID_IValue, value.PutVoid()), Platform::S_OK);
        Variant before(u"left over");
        EXPECT_EQ(value->get_Value(&before), Platform::S_OK);
        const std::u16string path = std::u16string(u"Values\\") + c.key;
        ComPtr<CConfigObjectReader> reader = MakeReader(path.c_str(), Object(values_.Get(), c.key).Get());
        std::int32_t flags = -1;
        EXPECT_EQ(object->Load(reader.Get(), &flags), Platform::S_OK);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(object->BeforeReload(reader.Get()), Platform::E_FAIL);
        EXPECT_EQ(object->Reload(reader.Get()), Platform::E_FAIL);
        EXPECT_EQ(object->Unload(), Platform::S_OK);
        Variant after;
        EXPECT_EQ(value->get_Value(&after), Platform::S_OK);
        // The text "empty" stands for VT_EMPTY alone. An empty collection shows as [] and so
        // passes this check.
        EXPECT_NE(Show(after), "empty"); // Unload keeps the value

        ComPtr<Platform::ISupportErrorInfo> support;
        ASSERT_EQ(object->QueryInterface(Platform::ISupportErrorInfo::iid, support.PutVoid()), Platform::S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IActiveObject), Platform::S_OK);
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IValue), Platform::S_OK);
        // IKVPair is refused for the pair class as well, because that interface belongs to the
        // object inside the value and not to the class itself.
        EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKVPair), Platform::S_FALSE);
        ComPtr<Platform::IUnknown> identity;
        ASSERT_EQ(object->QueryInterface(Platform::IID_IUnknown, identity.PutVoid()), Platform::S_OK);
        // COM requires one IUnknown pointer per object for identity. The check also fixes which
        // base supplies it, the one under IValue, so answering IUnknown from another base would
        // fail here.
        EXPECT_EQ(identity.Get(), static_cast<Platform::IUnknown*>(value.Get()));
    }
}

TEST_F(ValueObjectsTest, TheModuleServesItsSevenClassesAloneAndNeverAggregated)
{
    // Eight names lead to seven classes, since Array and Collection share CLSID_ValueArray. Names
    // with and without a version number are mixed so that both forms are resolved.
    const std::pair<const char16_t*, Platform::CLSID> classes[] = {
        {u"KELvo.ORB.Value.String", CLSID_StringValue},       {u"KELvo.ORB.Value.Number", CLSID_NumberValue},
        {u"KELvo.ORB.Value.Array", CLSID_ValueArray},         {u"KELvo.ORB.Value.Collection", CLSID_ValueArray},
        {u"KELvo.ORB.Value.KVPair.1", CLSID_KVPairValue},
        {u"KELvo.ORB.Value.Concatenation", CLSID_ConcatenationValue},
        {u"KELvo.ORB.Value.List", CLSID_ValueList},           {u"KELvo.ORB.Value.Enum.1", CLSID_ValueEnum},
    };
    for (const auto& [progId, clsid] : classes) {
        SCOPED_TRACE(Bstr(progId).Utf8());
        Platform::CLSID found{};
        EXPECT_EQ(Platform::CLSIDFromProgID(progId, &found), Platform::S_OK);
        EXPECT_EQ(found, clsid);
        // IUnknown is requested because COM allows no other interface when an outer object is
        // given. The refusal can then only be due to the aggregation.
        ComPtr<Platform::IUnknown> outer = Platform::MakeExpando(), inner;
        EXPECT_EQ(Platform::CoCreateInstance(clsid, outer.Get(), Platform::CLSCTX_ALL, Platform::IID_IUnknown,
                                             inner.PutVoid()),
                  Platform::CLASS_E_NOAGGREGATION);
    }
    // The manager's library declares a BLOB value that this module does not serve.
    const Platform::CLSID blob = Platform::MakeGuid("{5EE98984-179E-4293-AD3E-B82294264FC3}");
    ComPtr<Platform::IUnknown> made;
    EXPECT_TRUE(Platform::FAILED(
        Platform::CoCreateInstance(blob, nullptr, Platform::CLSCTX_ALL, Platform::IID_IUnknown, made.PutVoid())));
#ifdef KELVO_CONST_VALUES_MODULE
    // The module is also asked directly, past the registration. A class that is merely
    // unregistered would fail above too, and only this call shows that the module itself does not
    // know it.
    void* module = dlopen(KELVO_CONST_VALUES_MODULE, RTLD_NOW);
    ASSERT_TRUE(module);
    auto getClassObject = reinterpret_cast<HRESULT (*)(const Platform::CLSID&, const Platform::IID&, void**)>(
        dlsym(module, "DllGetClassObject"));
    ComPtr<Platform::IClassFactory> factory;
    EXPECT_TRUE(Platform::FAILED(getClassObject(blob, Platform::IID_IClassFactory, factory.PutVoid())));
    EXPECT_EQ(getClassObject(CLSID_ValueEnum, Platform::IID_IClassFactory, factory.PutVoid()), Platform::S_OK);
    // The factory's code lies in the module, so its reference must be released before dlclose may
    // unmap that code.
    factory = nullptr;
    dlclose(module);
#endif
}

} // namespace
} // namespace KELvo::Orb::Tests
