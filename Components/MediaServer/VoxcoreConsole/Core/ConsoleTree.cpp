#include "Components/MediaServer/VoxcoreConsole/Core/ConsoleNodes.h"

#include "Platform/Com/Bstr.h"

namespace msc {

namespace console {

std::u16string format_text(unsigned id, std::initializer_list<std::u16string> args)
{
    std::u16string text = load_text(id);
    std::size_t n = 1;
    for (const std::u16string& arg : args) {
        const std::u16string marker = u"%" + detail::wide(std::to_string(n++));
        if (const std::size_t at = text.find(marker); at != std::u16string::npos)
            text.replace(at, marker.size(), arg);
    }
    return text;
}

std::u16string invalid_value()
{
    return load_text(IDS_INVALID_VALUE);
}

std::u16string store_error(long code)
{
    return format_text(IDS_STORE_ERROR, {detail::wide(std::to_string(code))});
}

bool report_not_saved(const console_context& context, const std::string& label)
{
    std::u16string why;
    try {
        throw;
    } catch (const store_refusal& e) {
        why = store_error(e.code);
    } catch (const std::exception& e) {
        why = detail::wide(e.what());
    }
    context.dialogs->Report(format_text(IDS_NOT_SAVED, {detail::wide(label), why}));
    return false;
}

bool remove_entry(HRESULT removed, const console_context& context, const std::string& label)
{
    if (Platform::SUCCEEDED(removed) || removed == Platform::HRESULT_FROM_WIN32(Platform::ERROR_FILE_NOT_FOUND))
        return true;
    context.dialogs->Report(
        format_text(IDS_NOT_DELETED, {detail::wide(label), store_error(static_cast<long>(removed & 0xFFFF))}));
    return false;
}

std::string unused_label(const reg_record& directory, bool values)
{
    for (;;) {
        std::string label = generated_label();
        bool taken = false;
        if (values) {
            std::string text;
            taken = Platform::SUCCEEDED(reg_read_string(directory, label, text));
        } else {
            reg_record existing;
            taken = find_record(directory, label, existing);
        }
        if (!taken)
            return label;
    }
}

HRESULT create_alias(const reg_record& aliases, const console_context& context)
{
    std::string text;
    auto accessor = make_text_variable_accessor(text);
    for (;;) {
        if (!context.dialogs->RunText(load_text(IDS_CREATE), std::u16string(), *accessor))
            return Platform::E_FAIL;
        if (!text.empty())
            break;
        context.dialogs->Report(load_text(IDS_RULE_NOT_EMPTY));
    }
    std::string label;
    try {
        in_write_scope(aliases.key, [&] {
            label = unused_label(aliases, true);
            must(reg_write_string(aliases, label, text));
        });
    } catch (const std::exception&) {
        report_not_saved(context, label);
        return Platform::E_FAIL;
    }
    return Platform::S_OK;
}

} // namespace console

std::vector<std::u16string>
msc_result_handler<deletable_data_policy<schema::aliases_tag>, unnamed_terminal_result_handler_view,
                   no_edit_policy>::GetColumnTexts()
{
    std::string text;
    try {
        if (Platform::SUCCEEDED(reg_read_string(aliases_, label_, text)))
            return {detail::wide(text)};
    } catch (const std::exception&) {
        // A stored text that does not decode.
    }
    return {console::invalid_value()};
}

bool msc_result_handler<deletable_data_policy<schema::aliases_tag>, unnamed_terminal_result_handler_view,
                        no_edit_policy>::Delete()
{
    HRESULT removed = Platform::E_FAIL;
    try {
        removed = deletable_data_policy<schema::aliases_tag>::remove(aliases_, label_);
    } catch (const msc_error&) {
    }
    return console::remove_entry(removed, context_, label_);
}

std::unique_ptr<CScopeHandler> make_root_handler(const reg_record& root, const console_context& context)
{
    return std::make_unique<msc_scope_handler<simple_data_policy<schema::configuration_schema>,
                                              default_record_scope_view, default_create_policy>>(
        root, node_look<schema::configuration_schema>::image, context);
}

} // namespace msc
