// Accessors of a test record for the parameter grid and the value dialogs: one of every
// kind over a field of the record, each counting its calls and able to refuse a value
// (validate false), to throw from set, from get or (an enum) from its options, or to be read-only; a collection that owns them and
// enumerates them, with nested collections for groups.
//
//     Testing::TestRecord record;
//     auto collection = std::make_unique<Testing::TestCollection>();
//     auto* port = collection->AddInt(u"Port", u"The port", record.number);
//     auto& group = collection->AddGroup(u"Authentication");
//     group.AddEnum(u"Enabled", u"", record.choice, Testing::YesNo());
#pragma once
#include "Components/Mmc/ConsoleUi/ParamAccessors.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Testing {

namespace CUi = KELvo::ConsoleUi;

struct TestRecord {
    int number = 0;
    std::u16string text;
    std::u16string lines;
    CUi::account account;
    int choice = 0;
};

struct AccessorCalls {
    int validate = 0;
    int get = 0;
    int set = 0;
};

// What an accessor does besides storing: refuse every value, throw from set or from get, throw
// from enum_options (an enum only), be read-only.
struct AccessorBehaviour {
    bool refuse = false;
    bool throws = false;
    bool throwsOnGet = false;
    bool throwsOnOptions = false;
    bool readOnly = false;
};

template <class Interface, class Value> class TestAccessor : public Interface {
public:
    explicit TestAccessor(Value& field) : field_(field) {}
    bool Validate(const Value& value)
    {
        ++calls.validate;
        validated.push_back(value);
        return !how.refuse;
    }
    Value Get()
    {
        ++calls.get;
        if (how.throwsOnGet) throw std::runtime_error("the record could not be read");
        return field_;
    }
    void Set(const Value& value)
    {
        ++calls.set;
        if (how.throws) throw std::runtime_error("the record refused to store the value");
        field_ = value;
    }
    bool ReadOnly() const { return how.readOnly; }

    AccessorCalls calls;
    AccessorBehaviour how;
    std::vector<Value> validated;

private:
    Value& field_;
};

class TestIntAccessor final : public TestAccessor<CUi::int_param_accessor, int> {
public:
    using TestAccessor::TestAccessor;
    bool validate(int value) override { return TestAccessor::Validate(value); }
    int get() override { return TestAccessor::Get(); }
    void set(int value) override { TestAccessor::Set(value); }
    bool is_read_only() override { return TestAccessor::ReadOnly(); }
};

// The string and the multistring accessors differ only in the interface they implement.
template <class Interface> class TestTextAccessor final : public TestAccessor<Interface, std::u16string> {
    using Base = TestAccessor<Interface, std::u16string>;

public:
    using Base::Base;
    bool validate(const std::u16string& value) override { return Base::Validate(value); }
    std::u16string get() override { return Base::Get(); }
    void set(const std::u16string& value) override { Base::Set(value); }
    bool is_read_only() override { return Base::ReadOnly(); }
};
using TestStringAccessor = TestTextAccessor<CUi::string_param_accessor>;
using TestMultistringAccessor = TestTextAccessor<CUi::multistring_param_accessor>;

class TestPasswordAccessor final : public TestAccessor<CUi::password_param_accessor, CUi::account> {
public:
    using TestAccessor::TestAccessor;
    bool validate(const CUi::account& value) override { return TestAccessor::Validate(value); }
    CUi::account get() override { return TestAccessor::Get(); }
    void set(const CUi::account& value) override { TestAccessor::Set(value); }
    bool is_read_only() override { return TestAccessor::ReadOnly(); }
};

using TestOptions = std::vector<std::pair<std::u16string, int>>;
inline TestOptions YesNo() { return {{u"No", 0}, {u"Yes", 1}}; }

class TestEnumAccessor final : public TestAccessor<CUi::enum_param_accessor, int> {
public:
    TestEnumAccessor(int& field, TestOptions options) : TestAccessor(field), options(std::move(options)) {}
    bool validate(int value) override { return TestAccessor::Validate(value); }
    int get() override { return TestAccessor::Get(); }
    void set(int value) override { TestAccessor::Set(value); }
    bool is_read_only() override { return TestAccessor::ReadOnly(); }
    void enum_options(CUi::enum_options_callback& callback) override
    {
        if (how.throwsOnOptions) throw std::runtime_error("the record could not list the options");
        for (const auto& [text, value] : options) callback.option(text, value);
    }

    TestOptions options;
};

// Owns its accessors and nested collections and enumerates them in the order added.
class TestCollection final : public CUi::collection_param_accessor {
public:
    TestIntAccessor* AddInt(std::u16string name, std::u16string description, int& field)
    {
        return Add<TestIntAccessor>(std::move(name), std::move(description), field);
    }
    TestStringAccessor* AddString(std::u16string name, std::u16string description, std::u16string& field)
    {
        return Add<TestStringAccessor>(std::move(name), std::move(description), field);
    }
    TestMultistringAccessor* AddMultistring(std::u16string name, std::u16string description, std::u16string& field)
    {
        return Add<TestMultistringAccessor>(std::move(name), std::move(description), field);
    }
    TestPasswordAccessor* AddPassword(std::u16string name, std::u16string description, CUi::account& field)
    {
        return Add<TestPasswordAccessor>(std::move(name), std::move(description), field);
    }
    TestEnumAccessor* AddEnum(std::u16string name, std::u16string description, int& field, TestOptions options)
    {
        return Add<TestEnumAccessor>(std::move(name), std::move(description), field, std::move(options));
    }
    // A nested collection: its parameters are the group captioned caption.
    TestCollection& AddGroup(std::u16string caption)
    {
        auto nested = std::make_unique<TestCollection>();
        TestCollection& out = *nested;
        items_.push_back({u"group", std::move(caption), std::move(nested)});
        return out;
    }

    void enumerate(CUi::enum_collection_callback& callback) override
    {
        ++enumerations;
        for (Item& item : items_) {
            std::visit(
                [&](auto& accessor) {
                    using T = std::decay_t<decltype(*accessor)>;
                    if constexpr (std::is_same_v<T, TestIntAccessor>)
                        callback.on_int(item.name, item.description, accessor.get());
                    else if constexpr (std::is_same_v<T, TestStringAccessor>)
                        callback.on_string(item.name, item.description, accessor.get());
                    else if constexpr (std::is_same_v<T, TestMultistringAccessor>)
                        callback.on_multistring(item.name, item.description, accessor.get());
                    else if constexpr (std::is_same_v<T, TestPasswordAccessor>)
                        callback.on_password(item.name, item.description, accessor.get());
                    else if constexpr (std::is_same_v<T, TestEnumAccessor>)
                        callback.on_enum(item.name, item.description, accessor.get());
                    else
                        callback.on_collection(item.name, item.description, accessor.get());
                },
                item.accessor);
        }
    }

    int enumerations = 0;

private:
    struct Item {
        std::u16string name;
        std::u16string description; // the caption of a group
        std::variant<std::unique_ptr<TestIntAccessor>, std::unique_ptr<TestStringAccessor>,
                     std::unique_ptr<TestMultistringAccessor>, std::unique_ptr<TestPasswordAccessor>,
                     std::unique_ptr<TestEnumAccessor>, std::unique_ptr<TestCollection>>
            accessor;
    };

    template <class T, class... Args> T* Add(std::u16string name, std::u16string description, Args&&... args)
    {
        auto accessor = std::make_unique<T>(std::forward<Args>(args)...);
        T* out = accessor.get();
        items_.push_back({std::move(name), std::move(description), std::move(accessor)});
        return out;
    }

    std::vector<Item> items_;
};

} // namespace Testing
