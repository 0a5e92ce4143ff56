// What the parameter grid keeps of a collection: one entry per parameter in enumeration
// order, each with a proxy that wraps the parameter's accessor and keeps the last value it
// read or set, so the grid shows values without asking the record again and can tell at
// commit time what the record no longer holds. Without widgets.
#pragma once
#include "Components/Mmc/ConsoleUi/ParamAccessors.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace KELvo::ConsoleUi {

enum class ParamKind { Int = 0, String = 1, Enum = 2, Multistring = 3, Password = 4 };

// What every proxy answers besides its accessor's interface.
class proxy_param {
public:
    virtual ~proxy_param() = default;
    // The value as the grid's value column shows it.
    virtual std::u16string value_text() = 0;
    virtual bool read_only() = 0;
    // Sets the kept value when the accessor now returns another one; false when validate
    // refuses it.
    virtual bool commit() = 0;
};

// How the accessors take a value: ints by value, the rest by reference.
template <class Value> using ArgOf = std::conditional_t<std::is_same_v<Value, int>, int, const Value&>;

// The part every proxy shares: get asks the accessor and keeps the value, set passes it on
// and keeps it, validate and is_read_only are passed through. A record that cannot be read
// (its accessor throws from get) goes on showing the value last read from it, so the grid
// and its editors, which read through here from Qt's event handlers, never see the throw.
template <class Interface, class Value> class proxy_of : public Interface, public proxy_param {
public:
    explicit proxy_of(Interface* accessor) : accessor_(accessor) { Read(); }
    bool validate(ArgOf<Value> value) override { return accessor_->validate(value); }
    Value get() override
    {
        Read();
        return kept_;
    }
    void set(ArgOf<Value> value) override
    {
        accessor_->set(value);
        kept_ = value;
    }
    bool is_read_only() override { return accessor_->is_read_only(); }
    bool read_only() override { return accessor_->is_read_only(); }
    // The kept value goes back only when the record no longer holds it (for an account,
    // when any of its three strings differs).
    bool commit() override
    {
        if (accessor_->get() == kept_) return true;
        if (!accessor_->validate(kept_)) return false;
        accessor_->set(kept_);
        return true;
    }

protected:
    Interface* accessor_;
    Value kept_{};

private:
    void Read() noexcept
    {
        try {
            kept_ = accessor_->get();
        } catch (...) {
            // The last good value stays: see above.
        }
    }
};

class proxy_int_param_accessor final : public proxy_of<int_param_accessor, int> {
public:
    using proxy_of::proxy_of;
    std::u16string value_text() override;
};

class proxy_string_param_accessor final : public proxy_of<string_param_accessor, std::u16string> {
public:
    using proxy_of::proxy_of;
    std::u16string value_text() override { return kept_; }
};

class proxy_multistring_param_accessor final : public proxy_of<multistring_param_accessor, std::u16string> {
public:
    using proxy_of::proxy_of;
    std::u16string value_text() override { return kept_; }
};

class proxy_password_param_accessor final : public proxy_of<password_param_accessor, account> {
public:
    using proxy_of::proxy_of;
    std::u16string value_text() override;
};

class proxy_enum_param_accessor final : public proxy_of<enum_param_accessor, int> {
public:
    using proxy_of::proxy_of;
    void enum_options(enum_options_callback& callback) override { accessor_->enum_options(callback); }
    std::u16string value_text() override;
};

// The account as the grid and the password editor show it: user@realm when both are
// non-empty, else nothing; the password never.
std::u16string AccountText(const account& value);

// The options of an enum accessor in display order.
struct EnumOption {
    std::u16string text;
    int value;
};
std::vector<EnumOption> EnumOptions(enum_param_accessor& accessor);

struct ParamEntry {
    std::u16string group; // empty for a parameter of the top collection
    ParamKind kind;
    std::u16string name;
    std::u16string description;
    std::unique_ptr<proxy_param> proxy;

    // The proxy as the accessor interface of its kind (null for another kind).
    int_param_accessor* AsInt() const;
    string_param_accessor* AsString() const;
    multistring_param_accessor* AsMultistring() const;
    password_param_accessor* AsPassword() const;
    enum_param_accessor* AsEnum() const;
};

// Builds the entries of a collection (and of its nested ones, labelled by their captions).
class param_code_callback final : public enum_collection_callback {
public:
    param_code_callback(std::vector<ParamEntry>& entries, std::u16string group)
        : entries_(entries), group_(std::move(group))
    {
    }
    void on_password(const std::u16string& name, const std::u16string& description,
                     password_param_accessor* accessor) override;
    void on_collection(const std::u16string& name, const std::u16string& caption,
                       collection_param_accessor* accessor) override;
    void on_multistring(const std::u16string& name, const std::u16string& description,
                        multistring_param_accessor* accessor) override;
    void on_enum(const std::u16string& name, const std::u16string& description,
                 enum_param_accessor* accessor) override;
    void on_string(const std::u16string& name, const std::u16string& description,
                   string_param_accessor* accessor) override;
    void on_int(const std::u16string& name, const std::u16string& description, int_param_accessor* accessor) override;

private:
    void Add(ParamKind kind, const std::u16string& name, const std::u16string& description,
             std::unique_ptr<proxy_param> proxy);

    std::vector<ParamEntry>& entries_;
    std::u16string group_;
};

std::vector<ParamEntry> EnumerateEntries(collection_param_accessor& collection);

// Sets every entry whose kept value the record no longer holds; true only when every entry
// passed (all are committed even after one is refused).
bool CommitEntries(const std::vector<ParamEntry>& entries);

} // namespace KELvo::ConsoleUi
