#include "Components/MediaServer/VoxcoreConsole/Core/FieldAccessors.h"

#include "Components/MediaServer/VoxcoreConsole/Core/VoxcoreConsoleStrings.h"
#include "Platform/Com/Bstr.h"

namespace msc {

namespace detail {

std::string narrow(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

std::u16string wide(std::string_view text)
{
    return Platform::Utf8ToUtf16(text);
}

void refuse(const field_context& context, unsigned rule)
{
    if (context.services && context.services->report_refusal)
        context.services->report_refusal(load_text(context.caption), load_text(rule));
}

unsigned rule_of(field_check check, bool upper_bound)
{
    switch (check) {
    case field_check::pattern:
        return IDS_RULE_DPATTERN;
    case field_check::prefix:
        return IDS_RULE_PREFIX;
    case field_check::port:
        return IDS_RULE_PORT_RANGE;
    case field_check::port_order:
        return upper_bound ? IDS_RULE_UPPER_BELOW_LOWER : IDS_RULE_LOWER_ABOVE_UPPER;
    case field_check::not_empty:
        return IDS_RULE_NOT_EMPTY;
    case field_check::none:
        break;
    }
    return IDS_INVALID_VALUE;
}

time_accessor::time_accessor(std::int64_t filetime, const services_ptr& services)
{
    if (filetime != 0 && services && services->render_expiry)
        text_ = services->render_expiry(filetime);
}

namespace {

class alias_accessor final : public ui::string_param_accessor {
public:
    alias_accessor(reg_record aliases, std::string label, const services_ptr& services)
        : aliases_(std::move(aliases)), label_(std::move(label)),
          context_{services, alias_caption, false, field_check::not_empty}
    {
    }
    bool validate(const std::u16string& value) override
    {
        if (!value.empty())
            return true;
        refuse(context_, rule_of(field_check::not_empty, false));
        return false;
    }
    std::u16string get() override
    {
        std::string text;
        if (Platform::FAILED(reg_read_string(aliases_, label_, text)))
            throw msc_not_found_error();
        return wide(text);
    }
    void set(const std::u16string& value) override
    {
        if (value.empty())
            throw msc_constraint_violation();
        (void)reg_write_string(aliases_, label_, narrow(value));
    }

private:
    reg_record aliases_;
    std::string label_;
    field_context context_;
};

class text_variable_accessor final : public ui::string_param_accessor {
public:
    explicit text_variable_accessor(std::string& variable) : variable_(variable) {}
    bool validate(const std::u16string&) override { return true; }
    std::u16string get() override { return wide(variable_); }
    void set(const std::u16string& value) override { variable_ = narrow(value); }

private:
    std::string& variable_;
};

class flag_variable_accessor final : public ui::enum_param_accessor {
public:
    explicit flag_variable_accessor(bool& variable) : variable_(variable), options_(options_of(option_set::yes_no)) {}
    bool validate(int) override { return true; }
    int get() override { return variable_ ? 1 : 0; }
    void set(int value) override { variable_ = value != 0; }
    void enum_options(ui::enum_options_callback& callback) override
    {
        for (const option& o : options_)
            callback.option(o.text, o.value);
    }

private:
    bool& variable_;
    std::vector<option> options_;
};

} // namespace

} // namespace detail

std::unique_ptr<ui::string_param_accessor> make_alias_accessor(const reg_record& aliases, std::string label,
                                                               const services_ptr& services)
{
    return std::make_unique<detail::alias_accessor>(aliases, std::move(label), services);
}

std::unique_ptr<ui::string_param_accessor> make_text_variable_accessor(std::string& variable)
{
    return std::make_unique<detail::text_variable_accessor>(variable);
}

std::unique_ptr<ui::enum_param_accessor> make_flag_variable_accessor(bool& variable)
{
    return std::make_unique<detail::flag_variable_accessor>(variable);
}

} // namespace msc
