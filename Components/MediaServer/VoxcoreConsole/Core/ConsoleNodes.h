// The handlers of ConsoleHandlers.h, one template each:
//
//   msc_scope_handler<simple_data_policy<S>, default_record_scope_view, default_create_policy>
//       a node holding one record of S: its directories and nodes as children, its shown
//       fields as "Name"/"Value" rows;
//   msc_scope_handler<deletable_data_policy<DirTag>, table_directory_scope_view, Create>
//       a directory: one column per shown field, one row per record (per text for aliases),
//       records created through Create (default_create_policy: none);
//   msc_result_handler<ref_data_policy<S, Tag>, default_result_handler_view, simple_edit_policy>
//       one flag of a node's record;
//   msc_result_handler<deletable_data_policy<DirTag>, record_result_handler_view, simple_edit_policy>
//       one record of a directory;
//   msc_result_handler<deletable_data_policy<aliases_tag>, unnamed_terminal_result_handler_view,
//       no_edit_policy>
//       one alias.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleHandlers.h"
#include "Components/MediaServer/VoxcoreConsole/Core/VoxcoreConsoleStrings.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Registry/Key.h"

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace msc {

struct default_record_scope_view {};
struct table_directory_scope_view {};
struct default_result_handler_view {};
struct record_result_handler_view {};
struct unnamed_terminal_result_handler_view {};

template <class Data, class View, class Edit>
class msc_result_handler;
template <class Data, class View, class Create>
class msc_scope_handler;

namespace console {

// The string-table text with %1, %2 ... replaced by the arguments.
std::u16string format_text(unsigned id, std::initializer_list<std::u16string> args);
std::u16string invalid_value();
// The text of a store's error for the messages.
std::u16string store_error(long code);

// A write the store refused: the Win32 code.
class store_refusal : public std::runtime_error {
public:
    explicit store_refusal(long code) : std::runtime_error("settings store refusal"), code(code) {}
    long code;
};

// Runs the body in one write scope of the key's store and commits it; store_refusal when
// the scope cannot be had or committed. Whatever the body threw leaves nothing written.
template <class Body>
void in_write_scope(const Platform::Registry::Key& key, Body&& body)
{
    Platform::Registry::WriteScope scope(key);
    if (scope.Status() != Platform::ERROR_SUCCESS)
        throw store_refusal(scope.Status());
    body();
    if (const long rc = scope.Commit(); rc != Platform::ERROR_SUCCESS)
        throw store_refusal(rc);
}

inline void must(HRESULT hr)
{
    if (Platform::FAILED(hr))
        throw store_refusal(static_cast<long>(hr & 0xFFFF));
}

// The registration's part of a phone: the media service's registrar keeps it, so an edit in
// the console never writes it back over what the registrar wrote since the dialog opened.
template <class Tag>
constexpr bool registrar_field =
    std::is_same_v<Tag, schema::sync_with_user_directory_tag> || std::is_same_v<Tag, schema::contact_tag> ||
    std::is_same_v<Tag, schema::callid_tag> || std::is_same_v<Tag, schema::seq_tag> ||
    std::is_same_v<Tag, schema::expires_tag>;

// Every field of the record in schema order after its constraint, each write checked: a
// refused write throws store_refusal (run inside in_write_scope, nothing stays). An edit
// (Edit) leaves a phone's registration alone.
template <bool Edit, class R>
void write_record(const R& value, const reg_record& record)
{
    using S = typename R::schema_type;
    detail::for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if constexpr (Edit && std::is_same_v<S, schema::sip_phone_schema> && registrar_field<Tag>) {
            return;
        } else if constexpr (Tag::kind == field_kind::value) {
            if constexpr (Tag::constraint == field_constraint::dpattern)
                detail::check_dpattern(value.*(f.member));
            else if constexpr (Tag::constraint == field_constraint::telephone)
                detail::check_telephone(value.*(f.member));
            must(detail::write_value(record, Tag::name, value.*(f.member)));
        } else if constexpr (Tag::kind == field_kind::record) {
            reg_record sub;
            bool created = false;
            if (!detail::open_or_create(record, Tag::name, sub, created))
                throw store_refusal(Platform::ERROR_ACCESS_DENIED);
            write_record<false>(value.*(f.member), sub);
        } else {
            static_assert(Tag::kind == field_kind::record, "the console edits no record holding directories");
        }
    });
}

// The name of the first value of the stored record that cannot be read (a sub-record's name
// for a value of it); empty when all can.
template <class S>
std::string first_unreadable(const reg_record& record)
{
    std::string found;
    detail::for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if (!found.empty())
            return;
        try {
            if constexpr (Tag::kind == field_kind::value)
                (void)read<Tag>(record);
            else if constexpr (Tag::kind == field_kind::record)
                (void)load<typename Tag::schema>(node<Tag>(record));
        } catch (const std::exception&) {
            found = std::string(Tag::name);
        }
    });
    return found;
}

// The record as load<S> reads it, but its sub-records only opened where they exist: a listing
// then writes nothing to the store (opening with create is a write of its own). A sub-record
// that is missing is created as load<S> would.
template <class S>
mem_record<S> load_shown(const reg_record& record)
{
    mem_record<S> loaded{};
    loaded.label = record.label;
    detail::for_each_field<S>([&](const auto& f) {
        using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
        if constexpr (Tag::kind == field_kind::value) {
            loaded.*(f.member) = read<Tag>(record);
        } else {
            static_assert(Tag::kind == field_kind::record, "the console lists no record holding directories");
            reg_record sub;
            loaded.*(f.member) = load<typename Tag::schema>(find_record(record, Tag::name, sub) ? sub : node<Tag>(record));
        }
    });
    return loaded;
}

template <class S>
constexpr std::size_t column_count()
{
    std::size_t n = 0;
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using Tag = typename std::remove_cvref_t<decltype(field)>::tag;
                if constexpr (kind_of(detail::ui_of<S, Tag>()) == param_kind::group)
                    n += column_count<typename Tag::schema>();
                else
                    ++n;
            };
            (one(f), ...);
        },
        console_fields<S>::fields);
    return n;
}

// The cells of a record, one per shown field, a sub-record's fields in its place. R is a
// stored record (each cell that cannot be read shows "Invalid Value") or one in memory.
template <class S, class R>
void add_cells(R& record, const services_ptr& services, std::vector<std::u16string>& cells)
{
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using Tag = typename std::remove_cvref_t<decltype(field)>::tag;
                constexpr param_kind kind = kind_of(detail::ui_of<S, Tag>());
                if constexpr (kind == param_kind::group) {
                    using Sub = typename Tag::schema;
                    if constexpr (std::is_same_v<R, reg_record>) {
                        reg_record sub;
                        if (!find_record(record, Tag::name, sub)) {
                            cells.insert(cells.end(), column_count<Sub>(), invalid_value());
                            return;
                        }
                        add_cells<Sub>(sub, services, cells);
                    } else {
                        add_cells<Sub>(get<Tag>(record), services, cells);
                    }
                } else {
                    try {
                        auto accessor = make_param_accessor<S, Tag>(record, services);
                        cells.push_back(to_string(*accessor));
                    } catch (const std::exception&) {
                        cells.push_back(invalid_value());
                    }
                }
            };
            (one(f), ...);
        },
        console_fields<S>::fields);
}

template <class S>
void insert_columns(CColumnSink& columns, int& index)
{
    std::apply(
        [&](const auto&... f) {
            auto one = [&](const auto& field) {
                using Tag = typename std::remove_cvref_t<decltype(field)>::tag;
                if constexpr (kind_of(detail::ui_of<S, Tag>()) == param_kind::group)
                    insert_columns<typename Tag::schema>(columns, index);
                else
                    columns.InsertColumn(index++, load_text(field.caption));
            };
            (one(f), ...);
        },
        console_fields<S>::fields);
}

template <class S, class Tag>
constexpr bool has_field()
{
    return []<class... F>(std::tuple<F...>*) {
        return (std::is_same_v<typename F::tag, Tag> || ...);
    }(static_cast<std::remove_cvref_t<decltype(S::fields)>*>(nullptr));
}
template <class S>
constexpr bool has_pattern = has_field<S, schema::dpattern_tag>() && has_field<S, schema::priority_tag>();

// Whether the new or edited record may be stored beside the other records of its directory:
// a pattern sharing a number with another record at the same priority is the
// administrator's call (calls would take turns); a listener on another's protocol, address
// and port is refused. own is the record's label (empty for a new one).
template <class S>
bool accept_beside_others(const reg_record& directory, const std::string& own, const mem_record<S>& value,
                          const console_context& context)
{
    if constexpr (has_pattern<S>) {
        std::vector<dpattern_alternative> mine;
        try {
            mine = dpattern::parse(get<schema::dpattern_tag>(value));
        } catch (const std::exception&) {
            return true; // refused by the save's own check
        }
        for (const std::string& label : detail::list_names(directory, false)) {
            reg_record other;
            if (label == own || !find_record(directory, label, other))
                continue;
            try {
                if (read<schema::priority_tag>(other) != get<schema::priority_tag>(value))
                    continue;
                bool shared = false;
                for (const dpattern_alternative& theirs : dpattern::parse(read<schema::dpattern_tag>(other)))
                    for (const dpattern_alternative& alternative : mine)
                        shared = shared || alternative.equals(theirs);
                if (shared)
                    return context.dialogs->AskYesNo(format_text(IDS_PATTERN_COLLISION, {detail::wide(label)}));
            } catch (const std::exception&) {
                // A record that cannot be read routes nothing.
            }
        }
    } else if constexpr (std::is_same_v<S, schema::listener_schema>) {
        for (const std::string& label : detail::list_names(directory, false)) {
            reg_record other;
            if (label == own || !find_record(directory, label, other))
                continue;
            try {
                if (read<schema::protocol_tag>(other) == get<schema::protocol_tag>(value) &&
                    read<schema::if_address_tag>(other) == get<schema::if_address_tag>(value) &&
                    read<schema::port_tag>(other) == get<schema::port_tag>(value)) {
                    context.dialogs->Report(format_text(IDS_DUPLICATE_LISTENER, {detail::wide(label)}));
                    return false;
                }
            } catch (const std::exception&) {
            }
        }
    }
    return true;
}

// Reports why a record was not saved; false.
bool report_not_saved(const console_context& context, const std::string& label);

} // namespace console

// One flag of a node's record.
template <class S, class Tag>
class msc_result_handler<ref_data_policy<S, Tag>, default_result_handler_view, simple_edit_policy> final
    : public CResultHandler {
public:
    msc_result_handler(reg_record record, console_context context)
        : record_(std::move(record)), context_(std::move(context))
    {
    }
    std::vector<std::u16string> GetColumnTexts() override
    {
        std::vector<std::u16string> cells{load_text(detail::ui_of<S, Tag>().caption)};
        try {
            cells.push_back(to_string(*make_param_accessor<S, Tag>(record_, context_.services)));
        } catch (const std::exception&) {
            cells.push_back(console::invalid_value());
        }
        return cells;
    }
    int GetModifyState() override { return 1; }
    bool Modify() override
    {
        static_assert(kind_of(detail::ui_of<S, Tag>()) == param_kind::yes_no, "a node's rows are its flags");
        bool value = false;
        try {
            value = read<Tag>(record_);
        } catch (const std::exception&) {
            context_.dialogs->Report(format_unreadable());
            return false;
        }
        auto accessor = make_flag_variable_accessor(value);
        if (!context_.dialogs->RunEnum(load_text(detail::ui_of<S, Tag>().description), detail::wide(record_.label),
                                       *accessor))
            return false;
        try {
            console::in_write_scope(record_.key, [&] { console::must(write<Tag>(record_, value)); });
        } catch (const std::exception&) {
            return console::report_not_saved(context_, record_.label);
        }
        return true;
    }
    int GetDeleteState() override { return -1; }
    bool Delete() override { return false; }

private:
    std::u16string format_unreadable() const
    {
        return console::format_text(IDS_UNREADABLE_RECORD, {detail::wide(record_.label), detail::wide(Tag::name)});
    }
    reg_record record_;
    console_context context_;
};

// One record of a directory.
template <class DirTag>
class msc_result_handler<deletable_data_policy<DirTag>, record_result_handler_view, simple_edit_policy> final
    : public CResultHandler {
    using S = typename DirTag::schema;

public:
    // listed: the record as the listing that made the row read it, given up when that
    // listing ends.
    msc_result_handler(reg_record directory, std::string label, console_context context,
                       std::weak_ptr<const stored_record> listed = {})
        : directory_(std::move(directory)), label_(std::move(label)), context_(std::move(context)),
          listed_(std::move(listed))
    {
    }
    std::vector<std::u16string> GetColumnTexts() override
    {
        std::vector<std::u16string> cells;
        cells.reserve(console::column_count<S>());
        // While the listing that made the row runs, its read of the directory serves the row;
        // a later call reads the record afresh, in one walk of the store as well.
        if (const std::shared_ptr<const stored_record> listed = listed_.lock())
            if (add_read_cells(*listed, cells))
                return cells;
        reg_record record;
        if (!find<DirTag>(directory_, label_, record))
            return std::vector<std::u16string>(console::column_count<S>(), console::invalid_value());
        if (stored_record stored; Platform::SUCCEEDED(read_record(record, stored)) && add_read_cells(stored, cells))
            return cells;
        // A record such a read cannot give whole (a sub-record missing, a value unreadable) is
        // loaded from the store in one transaction, which creates a missing sub-record as a
        // load does; only one that cannot be loaded either is shown cell by cell. The scope
        // commits whatever happens: one left without its commit would fail an enclosing one.
        mem_record<S> loaded;
        bool whole = false;
        {
            Platform::Registry::WriteScope snapshot(record.key);
            try {
                loaded = console::load_shown<S>(record);
                whole = true;
            } catch (const std::exception&) {
            }
            (void)snapshot.Commit();
        }
        if (whole)
            console::add_cells<S>(loaded, context_.services, cells);
        else
            console::add_cells<S>(record, context_.services, cells);
        return cells;
    }
    int GetModifyState() override { return 1; }
    bool Modify() override
    {
        const std::u16string name = detail::wide(label_);
        reg_record record;
        if (!find<DirTag>(directory_, label_, record)) {
            context_.dialogs->Report(console::format_text(IDS_RECORD_GONE, {name}));
            return false;
        }
        mem_record<S> loaded;
        try {
            loaded = load<S>(record);
        } catch (const std::exception&) {
            context_.dialogs->Report(console::format_text(
                IDS_UNREADABLE_RECORD, {name, detail::wide(console::first_unreadable<S>(record))}));
            return false;
        }
        owning_collection_accessor<S> editing(std::move(loaded), name, false, context_.services);
        for (;;) {
            if (!context_.dialogs->RunCollection(load_text(IDS_EDIT), name, editing))
                return false;
            if (console::accept_beside_others<S>(directory_, label_, editing.record(), context_))
                break;
        }
        try {
            console::in_write_scope(record.key, [&] { console::write_record<true>(editing.record(), record); });
        } catch (const std::exception&) {
            return console::report_not_saved(context_, label_);
        }
        return true;
    }
    int GetDeleteState() override { return 1; }
    bool Delete() override { return console_delete(); }

private:
    // The cells of the record as read; false, and no cells, when it cannot be loaded whole.
    bool add_read_cells(const stored_record& stored, std::vector<std::u16string>& cells) const
    {
        try {
            mem_record<S> loaded = load<S>(stored, label_);
            console::add_cells<S>(loaded, context_.services, cells);
            return true;
        } catch (const std::exception&) {
            cells.clear();
            return false;
        }
    }
    bool console_delete();
    reg_record directory_;
    std::string label_;
    console_context context_;
    std::weak_ptr<const stored_record> listed_;
};

namespace console {
// Removes the entry; a refusal is reported and the row stays. An entry already gone is gone.
bool remove_entry(HRESULT removed, const console_context& context, const std::string& label);
} // namespace console

template <class DirTag>
bool msc_result_handler<deletable_data_policy<DirTag>, record_result_handler_view, simple_edit_policy>::console_delete()
{
    return console::remove_entry(deletable_data_policy<DirTag>::remove(directory_, label_), context_, label_);
}

// One alias: added and removed, never edited.
template <>
class msc_result_handler<deletable_data_policy<schema::aliases_tag>, unnamed_terminal_result_handler_view,
                         no_edit_policy>
    final : public CResultHandler {
public:
    msc_result_handler(reg_record aliases, std::string label, console_context context)
        : aliases_(std::move(aliases)), label_(std::move(label)), context_(std::move(context))
    {
    }
    std::vector<std::u16string> GetColumnTexts() override;
    int GetModifyState() override { return -1; }
    bool Modify() override { return false; }
    int GetDeleteState() override { return 1; }
    bool Delete() override;

private:
    reg_record aliases_;
    std::string label_;
    console_context context_;
};

// The look of a node: its caption's string id and its image.
template <class Tag>
struct node_look;
template <>
struct node_look<schema::configuration_schema> {
    static constexpr unsigned caption = IDS_PROVIDER;
    static constexpr int image = 15;
};
#define MSC_NODE_LOOK(Tag, Caption, Image)                                                                          \
    template <>                                                                                                     \
    struct node_look<schema::Tag> {                                                                                 \
        static constexpr unsigned caption = Caption;                                                                \
        static constexpr int image = Image;                                                                         \
    }
MSC_NODE_LOOK(dialplan_tag, IDS_DIALPLAN, 13);
MSC_NODE_LOOK(sip_tag, IDS_SIP_CONFIGURATION, 15);
MSC_NODE_LOOK(rtp_tag, IDS_RTP_CONFIGURATION, 15);
MSC_NODE_LOOK(isdn_ports_tag, IDS_ISDN_PORTS, 15);
MSC_NODE_LOOK(sip_phones_tag, IDS_LOCAL_REGISTRATIONS, 11);
MSC_NODE_LOOK(remote_registrations_tag, IDS_REMOTE_REGISTRATIONS, 15);
MSC_NODE_LOOK(sip_routes_tag, IDS_SIP_ROUTES, 14);
MSC_NODE_LOOK(brisk_tag, IDS_E1, 15);
MSC_NODE_LOOK(listeners_tag, IDS_LISTENERS, 1);
MSC_NODE_LOOK(aliases_tag, IDS_ALIASES, 15);
MSC_NODE_LOOK(rtp_port_ranges_tag, IDS_RTP_PORT_RANGES, 1);
#undef MSC_NODE_LOOK

template <class Tag>
std::unique_ptr<CScopeHandler> make_node_handler(reg_record place, const console_context& context);

// A node holding one record: its nodes and directories as children, its flags as rows.
template <class S>
class msc_scope_handler<simple_data_policy<S>, default_record_scope_view, default_create_policy> final
    : public CScopeHandler {
public:
    msc_scope_handler(reg_record record, int image, console_context context)
        : record_(std::move(record)), image_(image), context_(std::move(context))
    {
    }
    int GetImage() override { return image_; }
    bool HasChildren() override { return true; }
    HRESULT Create() override { return Platform::E_FAIL; }
    HRESULT Delete() override { return Platform::S_OK; }
    int GetCreateState() override { return -1; }
    int GetDeleteState() override { return -1; }
    void InsertColumns(CColumnSink& columns) override
    {
        columns.InsertColumn(0, load_text(IDS_COLUMN_NAME));
        columns.InsertColumn(1, load_text(IDS_COLUMN_VALUE));
    }
    void EnumResultItems(CResultCallback& rows) override
    {
        std::apply(
            [&](const auto&... f) {
                auto one = [&](const auto& field) {
                    using Tag = typename std::remove_cvref_t<decltype(field)>::tag;
                    rows.Add(load_text(field.caption),
                             std::make_unique<msc_result_handler<ref_data_policy<S, Tag>, default_result_handler_view,
                                                                 simple_edit_policy>>(record_, context_));
                };
                (one(f), ...);
            },
            console_fields<S>::fields);
    }
    void EnumScopeItems(CScopeCallback& children) override
    {
        detail::for_each_field<S>([&](const auto& f) {
            using Tag = typename std::remove_cvref_t<decltype(f)>::tag;
            if constexpr (Tag::kind != field_kind::value) {
                reg_record child;
                if (!open<Tag>(record_, child))
                    throw msc_not_found_error();
                children.Add(load_text(node_look<Tag>::caption), make_node_handler<Tag>(std::move(child), context_));
            }
        });
    }

private:
    reg_record record_;
    int image_;
    console_context context_;
};

// A directory of records, or of aliases.
template <class DirTag, class CreatePolicy>
class msc_scope_handler<deletable_data_policy<DirTag>, table_directory_scope_view, CreatePolicy> final
    : public CScopeHandler {
    static constexpr bool terminals = DirTag::kind == field_kind::terminals;

public:
    msc_scope_handler(reg_record directory, console_context context)
        : directory_(std::move(directory)), context_(std::move(context))
    {
    }
    int GetImage() override { return node_look<DirTag>::image; }
    bool HasChildren() override { return true; }
    HRESULT Create() override;
    HRESULT Delete() override { return Platform::S_OK; }
    int GetCreateState() override { return std::is_same_v<CreatePolicy, default_create_policy> ? -1 : 1; }
    int GetDeleteState() override { return -1; }
    void InsertColumns(CColumnSink& columns) override
    {
        if constexpr (terminals) {
            columns.InsertColumn(0, load_text(IDS_COLUMN_VALUE));
        } else {
            int index = 0;
            console::insert_columns<typename DirTag::schema>(columns, index);
        }
    }
    void EnumResultItems(CResultCallback& rows) override
    {
        if constexpr (terminals) {
            // The whole listing, the rows' cells the callback builds included, reads in one
            // transaction of the store: one per value would cost the store's locking each time.
            Platform::Registry::WriteScope snapshot(directory_.key);
            for (const std::string& label : list<DirTag>(directory_))
                if (listable(label))
                    rows.Add(detail::wide(label),
                             std::make_unique<msc_result_handler<deletable_data_policy<DirTag>,
                                                                 unnamed_terminal_result_handler_view, no_edit_policy>>(
                                 directory_, label, context_));
            (void)snapshot.Commit();
        } else {
            // The directory is read in one walk, one state of the store, and the rows' cells the
            // callback builds while the listing runs come from that read: reading value by
            // value would cost the store's lookup each time (over a second for ten thousand
            // phones). A read keeps no writer waiting, as a write scope held over the listing
            // would (the media service's registrar among them). The read is let go when the
            // listing ends; nothing of it outlives the call.
            auto listing = std::make_shared<std::vector<stored_record>>();
            if (Platform::FAILED(read_records(directory_, *listing)))
                throw msc_not_found_error();
            for (const stored_record& record : *listing)
                if (listable(record.label))
                    rows.Add(detail::wide(record.label),
                             std::make_unique<msc_result_handler<deletable_data_policy<DirTag>, record_result_handler_view,
                                                                 simple_edit_policy>>(
                                 directory_, record.label, context_,
                                 std::shared_ptr<const stored_record>(listing, &record)));
        }
    }
    void EnumScopeItems(CScopeCallback&) override {}

private:
    // A name no record or alias can have (empty, or read by the store as a path) is one the
    // handlers could not reach again: it is left out, the others listed.
    static bool listable(const std::string& label) { return !label.empty() && label.find('\\') == std::string::npos; }
    reg_record directory_;
    console_context context_;
};

namespace console {
// A label no entry of the directory has yet.
std::string unused_label(const reg_record& directory, bool values);
// The alias directory's creation: the text asked for until it is not empty or the user
// cancels.
HRESULT create_alias(const reg_record& aliases, const console_context& context);
} // namespace console

template <class DirTag, class CreatePolicy>
HRESULT msc_scope_handler<deletable_data_policy<DirTag>, table_directory_scope_view, CreatePolicy>::Create()
{
    if constexpr (std::is_same_v<CreatePolicy, default_create_policy>) {
        return Platform::E_FAIL;
    } else if constexpr (terminals) {
        return console::create_alias(directory_, context_);
    } else {
        using S = typename DirTag::schema;
        owning_collection_accessor<S> creating(new_console_record<S>(), std::u16string(), true, context_.services);
        for (;;) {
            if (!context_.dialogs->RunCollection(load_text(IDS_CREATE), std::u16string(), creating))
                return Platform::E_FAIL;
            if (console::accept_beside_others<S>(directory_, std::string(), creating.record(), context_))
                break;
        }
        std::string label;
        try {
            console::in_write_scope(directory_.key, [&] {
                label = console::unused_label(directory_, false);
                console::write_record<false>(creating.record(), create_record(directory_, label));
            });
        } catch (const std::exception&) {
            console::report_not_saved(context_, label);
            return Platform::E_FAIL;
        }
        return Platform::S_OK;
    }
}

template <class Tag>
std::unique_ptr<CScopeHandler> make_node_handler(reg_record place, const console_context& context)
{
    if constexpr (Tag::kind == field_kind::node)
        return std::make_unique<
            msc_scope_handler<simple_data_policy<typename Tag::schema>, default_record_scope_view, default_create_policy>>(
            std::move(place), node_look<Tag>::image, context);
    else
        return std::make_unique<
            msc_scope_handler<deletable_data_policy<Tag>, table_directory_scope_view, typename Tag::create_policy>>(
            std::move(place), context);
}

} // namespace msc
