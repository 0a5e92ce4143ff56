// The accessors through which the console's grid and value dialogs edit the configuration
// records: one per field, over a record in the store (every get reads it, every set writes it
// at once) or over a record in memory (a creation or edit dialog's copy, which its handler
// writes as a whole on OK). Which kind a field gets, its options, read-only state and check
// come from the field catalogue; reads, writes and constraints from the schema's policies.
//
//   auto port = msc::make_param_accessor<msc::schema::listener_schema, msc::schema::port_tag>(
//       listener, services);                                  // an int accessor
//   if (port->validate(5070)) port->set(5070);
//
// Texts cross as UTF-8 both ways, so nothing typed is lost on the way to the store. A refused
// value is told to the services' reporter with the field's caption and the rule it broke.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/EditorServices.h"
#include "Components/MediaServer/VoxcoreConsole/Core/FieldCatalogue.h"
#include "Components/MediaServer/VoxcoreConsole/Core/FieldTexts.h"
#include "Components/MediaServer/msc/access_policies.h"

#include <bit>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace msc {

using services_ptr = std::shared_ptr<const editor_services>;

namespace detail {

std::string narrow(const std::u16string& text);
std::u16string wide(std::string_view text);

// What an accessor knows of its field beside where it lives.
struct field_context {
    services_ptr services;
    unsigned caption = 0;
    bool read_only = false;
    field_check check = field_check::none;
    bool upper_bound = false; // the upper bound of a port range
};
// Tells the reporter, when there is one, that the field refused a value by the rule.
void refuse(const field_context& context, unsigned rule);
// The rule of a check that failed (for a bound, which one).
unsigned rule_of(field_check check, bool upper_bound);

// A field of a record in the store.
template <class S, class Tag>
struct store_field {
    using value_type = typename Tag::value_type;
    reg_record record;
    value_type get() const { return ref_data_policy<S, Tag>::read(record); }
    void set(const value_type& value) const { (void)ref_data_policy<S, Tag>::write(record, value); }
    bool check(const value_type& value) const { return ref_data_policy<S, Tag>::check(record, value); }
};

// A field of a record in memory, which its owner keeps alive.
template <class S, class Tag>
struct memory_field {
    using value_type = typename Tag::value_type;
    mem_record<S>* record;
    value_type get() const { return ref_data_policy<S, Tag>::read(*record); }
    void set(const value_type& value) const { ref_data_policy<S, Tag>::write(*record, value); }
    bool check(const value_type& value) const { return ref_data_policy<S, Tag>::check(*record, value); }
};

// A text field's check, the refusal told.
template <class Field>
bool validate_text(const Field& field, const field_context& context, const std::u16string& value)
{
    if (field.check(narrow(value)))
        return true;
    refuse(context, rule_of(context.check, false));
    return false;
}

template <class Field>
class text_accessor final : public ui::string_param_accessor {
public:
    text_accessor(Field field, field_context context) : field_(std::move(field)), context_(std::move(context)) {}
    bool validate(const std::u16string& value) override { return validate_text(field_, context_, value); }
    std::u16string get() override { return wide(field_.get()); }
    void set(const std::u16string& value) override
    {
        if (!context_.read_only)
            field_.set(narrow(value));
    }
    bool is_read_only() override { return context_.read_only; }

private:
    Field field_;
    field_context context_;
};

// A destination pattern: shown without the run of ";" an older writer may have put before it.
template <class Field>
class pattern_accessor final : public ui::multistring_param_accessor {
public:
    pattern_accessor(Field field, field_context context) : field_(std::move(field)), context_(std::move(context)) {}
    bool validate(const std::u16string& value) override { return validate_text(field_, context_, value); }
    std::u16string get() override
    {
        const std::string stored = field_.get();
        const std::size_t first = stored.find_first_not_of(';');
        return wide(first == std::string::npos ? std::string_view() : std::string_view(stored).substr(first));
    }
    void set(const std::u16string& value) override { field_.set(narrow(value)); }

private:
    Field field_;
    field_context context_;
};

inline bool is_port_number(int value)
{
    return value >= 0 && value <= 65535;
}

template <class Field>
class number_accessor final : public ui::int_param_accessor {
public:
    number_accessor(Field field, field_context context) : field_(std::move(field)), context_(std::move(context)) {}
    bool validate(int value) override
    {
        if (has_port_range() && !is_port_number(value)) {
            refuse(context_, rule_of(field_check::port, false));
            return false;
        }
        if (field_.check(static_cast<typename Field::value_type>(value)))
            return true;
        refuse(context_, rule_of(context_.check, context_.upper_bound));
        return false;
    }
    int get() override { return static_cast<int>(field_.get()); }
    void set(int value) override
    {
        if (context_.read_only)
            return;
        if (has_port_range() && !is_port_number(value))
            throw msc_error();
        field_.set(static_cast<typename Field::value_type>(value));
    }
    bool is_read_only() override { return context_.read_only; }

private:
    bool has_port_range() const
    {
        return context_.check == field_check::port || context_.check == field_check::port_order;
    }
    Field field_;
    field_context context_;
};

// A choice among fixed options, over a flag (stored as value != 0) or a number.
template <class Field>
class options_accessor final : public ui::enum_param_accessor {
public:
    options_accessor(Field field, field_context context, std::vector<option> options)
        : field_(std::move(field)), context_(std::move(context)), options_(std::move(options))
    {
    }
    bool validate(int) override { return true; }
    int get() override { return static_cast<int>(field_.get()); }
    void set(int value) override
    {
        if (context_.read_only)
            return;
        if constexpr (std::is_same_v<typename Field::value_type, bool>)
            field_.set(value != 0);
        else
            field_.set(static_cast<typename Field::value_type>(value));
    }
    bool is_read_only() override { return context_.read_only; }
    void enum_options(ui::enum_options_callback& callback) override
    {
        for (const option& o : options_)
            callback.option(o.text, o.value);
    }

private:
    Field field_;
    field_context context_;
    std::vector<option> options_;
};

// A local interface address; 0 stands for the first address of the list, which a read then
// stores.
template <class Field>
class address_accessor final : public ui::enum_param_accessor {
public:
    address_accessor(Field field, std::vector<std::uint32_t> addresses)
        : field_(std::move(field)), addresses_(std::move(addresses)), options_(address_options(addresses_))
    {
    }
    bool validate(int) override { return true; }
    int get() override
    {
        std::uint32_t octets = field_.get();
        if (octets == 0 && !addresses_.empty()) {
            octets = addresses_.front();
            field_.set(octets);
        }
        return std::bit_cast<std::int32_t>(octets);
    }
    void set(int value) override { field_.set(std::bit_cast<std::uint32_t>(value)); }
    void enum_options(ui::enum_options_callback& callback) override
    {
        for (const option& o : options_)
            callback.option(o.text, o.value);
    }

private:
    Field field_;
    std::vector<std::uint32_t> addresses_;
    std::vector<option> options_;
};

// The account sub-record of a record in the store, or of one in memory.
struct store_account {
    reg_record account;
    user_account get() const { return auth_params_data_policy::read(account); }
    void set(const ui::account& value) const
    {
        auth_params_data_policy::write(account, value.user, value.realm, value.password);
    }
};
struct memory_account {
    user_account* account;
    user_account get() const { return auth_params_data_policy::read(*account); }
    void set(const ui::account& value) const
    {
        auth_params_data_policy::write(*account, value.user, value.realm, value.password);
    }
};

// Name and realm, never the hash; a set digests the password it is given and keeps it nowhere.
template <class Account>
class account_accessor final : public ui::password_param_accessor {
public:
    explicit account_accessor(Account account) : account_(std::move(account)) {}
    bool validate(const ui::account&) override { return true; }
    ui::account get() override
    {
        const user_account stored = account_.get();
        return {stored.name, stored.realm, std::string()};
    }
    void set(const ui::account& value) override { account_.set(value); }

private:
    Account account_;
};

// The registration's expiry, rendered once when the accessor is made; nothing is taken.
class time_accessor final : public ui::string_param_accessor {
public:
    time_accessor(std::int64_t filetime, const services_ptr& services);
    bool validate(const std::u16string&) override { return false; }
    std::u16string get() override { return text_; }
    void set(const std::u16string&) override {}
    bool is_read_only() override { return true; }

private:
    std::u16string text_;
};

// The console's part of the schema's field with that tag.
template <class S, class Tag, std::size_t I = 0>
constexpr auto ui_of()
{
    using Fields = std::remove_cvref_t<decltype(console_fields<S>::fields)>;
    static_assert(I < std::tuple_size_v<Fields>, "the console shows no such field of this schema");
    if constexpr (std::is_same_v<typename std::tuple_element_t<I, Fields>::tag, Tag>)
        return std::get<I>(console_fields<S>::fields);
    else
        return ui_of<S, Tag, I + 1>();
}

template <class S, class Tag>
field_context context_of(const services_ptr& services)
{
    constexpr auto f = ui_of<S, Tag>();
    return {services, f.caption, f.read_only, check_of<Tag>(), std::is_same_v<Tag, schema::upper_tag>};
}

template <class S, class Tag, class Field>
auto make_over(Field field, const services_ptr& services)
{
    constexpr auto f = ui_of<S, Tag>();
    constexpr param_kind kind = kind_of(f);
    const field_context context = context_of<S, Tag>(services);
    if constexpr (kind == param_kind::text) {
        return std::unique_ptr<ui::string_param_accessor>(new text_accessor<Field>(std::move(field), context));
    } else if constexpr (kind == param_kind::pattern) {
        return std::unique_ptr<ui::multistring_param_accessor>(new pattern_accessor<Field>(std::move(field), context));
    } else if constexpr (kind == param_kind::number) {
        return std::unique_ptr<ui::int_param_accessor>(new number_accessor<Field>(std::move(field), context));
    } else if constexpr (kind == param_kind::yes_no) {
        return std::unique_ptr<ui::enum_param_accessor>(
            new options_accessor<Field>(std::move(field), context, options_of(option_set::yes_no)));
    } else if constexpr (kind == param_kind::options) {
        return std::unique_ptr<ui::enum_param_accessor>(
            new options_accessor<Field>(std::move(field), context, options_of(f.options)));
    } else if constexpr (kind == param_kind::address) {
        std::vector<std::uint32_t> addresses =
            services && services->local_addresses ? services->local_addresses() : std::vector<std::uint32_t>();
        return std::unique_ptr<ui::enum_param_accessor>(new address_accessor<Field>(std::move(field), std::move(addresses)));
    } else if constexpr (kind == param_kind::time) {
        return std::unique_ptr<ui::string_param_accessor>(new time_accessor(field.get(), services));
    } else {
        static_assert(kind != kind, "sub-records are made by make_param_accessor");
    }
}

template <class S>
class collection_over;

} // namespace detail

// The collection of a record's shown fields, in schema order, for the record dialog: each
// enumeration makes new accessors (kept by the collection, as the grid expects) over the
// record, in the store or in memory. A collection made for a new record leaves out what a new
// record cannot have yet (a phone's registration, a port's presence).
template <class S, class Binding>
class collection_param_accessor_impl;

// Over a record in the store.
template <class S, class Tag>
auto make_param_accessor(const reg_record& record, const services_ptr& services)
{
    constexpr param_kind kind = kind_of(detail::ui_of<S, Tag>());
    if constexpr (kind == param_kind::account) {
        return std::unique_ptr<ui::password_param_accessor>(
            new detail::account_accessor<detail::store_account>(detail::store_account{node<Tag>(record)}));
    } else if constexpr (kind == param_kind::group) {
        return std::unique_ptr<ui::collection_param_accessor>(
            new collection_param_accessor_impl<typename Tag::schema, reg_record>(node<Tag>(record), std::u16string(),
                                                                                 false, services));
    } else {
        return detail::make_over<S, Tag>(detail::store_field<S, Tag>{record}, services);
    }
}

// Over a record in memory, which must outlive the accessor.
template <class S, class Tag>
auto make_param_accessor(mem_record<S>& record, const services_ptr& services)
{
    constexpr param_kind kind = kind_of(detail::ui_of<S, Tag>());
    if constexpr (kind == param_kind::account) {
        return std::unique_ptr<ui::password_param_accessor>(
            new detail::account_accessor<detail::memory_account>(detail::memory_account{&get<Tag>(record)}));
    } else if constexpr (kind == param_kind::group) {
        using Sub = typename Tag::schema;
        return std::unique_ptr<ui::collection_param_accessor>(
            new collection_param_accessor_impl<Sub, mem_record<Sub>*>(&get<Tag>(record), std::u16string(), false,
                                                                      services));
    } else {
        return detail::make_over<S, Tag>(detail::memory_field<S, Tag>{&record}, services);
    }
}

template <class S, class Binding>
class collection_param_accessor_impl : public ui::collection_param_accessor {
public:
    // Binding: a reg_record, or a mem_record<S>* that outlives the collection.
    collection_param_accessor_impl(Binding record, std::u16string name, bool creating, services_ptr services)
        : record_(std::move(record)), name_(std::move(name)), creating_(creating), services_(std::move(services))
    {
    }

    void enumerate(ui::enum_collection_callback& callback) override
    {
        std::apply([&](const auto&... fields) { (add(callback, fields), ...); }, console_fields<S>::fields);
    }

    const std::u16string& name() const { return name_; }
    bool creating() const { return creating_; }

private:
    template <class Tag>
    void add(ui::enum_collection_callback& callback, const ui_field<Tag>& f)
    {
        if (creating_ && !f.on_create)
            return;
        auto made = [&] {
            if constexpr (std::is_pointer_v<Binding>)
                return make_param_accessor<S, Tag>(*record_, services_);
            else
                return make_param_accessor<S, Tag>(record_, services_);
        }();
        auto* raw = made.get();
        owned_.push_back(std::shared_ptr<void>(std::move(made)));
        const std::u16string caption = load_text(f.caption);
        const std::u16string description = load_text(f.description);
        constexpr param_kind kind = kind_of(detail::ui_of<S, Tag>());
        if constexpr (kind == param_kind::account)
            callback.on_password(caption, description, raw);
        else if constexpr (kind == param_kind::group)
            callback.on_collection(caption, description, raw);
        else if constexpr (kind == param_kind::pattern)
            callback.on_multistring(caption, description, raw);
        else if constexpr (kind == param_kind::yes_no || kind == param_kind::options || kind == param_kind::address)
            callback.on_enum(caption, description, raw);
        else if constexpr (kind == param_kind::number)
            callback.on_int(caption, description, raw);
        else
            callback.on_string(caption, description, raw);
    }
    Binding record_;
    std::u16string name_;
    bool creating_;
    services_ptr services_;
    std::vector<std::shared_ptr<void>> owned_;
};

// The collection of a record the dialog owns while it runs (a new record, before its handler
// stores it).
template <class S>
class owning_collection_accessor final : public ui::collection_param_accessor {
public:
    owning_collection_accessor(mem_record<S> record, std::u16string name, bool creating, services_ptr services)
        : record_(std::make_unique<mem_record<S>>(std::move(record))),
          inner_(record_.get(), std::move(name), creating, std::move(services))
    {
    }
    void enumerate(ui::enum_collection_callback& callback) override { inner_.enumerate(callback); }
    mem_record<S>& record() { return *record_; }

private:
    std::unique_ptr<mem_record<S>> record_;
    collection_param_accessor_impl<S, mem_record<S>*> inner_;
};

// An alias: the text of one entry of the "aliases" directory, never empty.
std::unique_ptr<ui::string_param_accessor> make_alias_accessor(const reg_record& aliases, std::string label,
                                                               const services_ptr& services);
// A text or a flag the editor holds itself (the text of a new alias, one flag of a row).
std::unique_ptr<ui::string_param_accessor> make_text_variable_accessor(std::string& variable);
std::unique_ptr<ui::enum_param_accessor> make_flag_variable_accessor(bool& variable);

} // namespace msc
