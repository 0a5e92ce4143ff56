/*
 * Shows a phone model in the parameter grid and carries edits back to it. FillGrid walks the
 * groups, a visitor wraps each value in an accessor of its kind, and the grid then reads, checks
 * and sets the value through that accessor, with text converted between the grid's UTF-16 and the
 * library's UTF-8. The source owns the accessors, which refer to values inside the model, so both
 * must outlive the grid's use of the rows. The line count helpers decide which lines are in use.
 */
#include "Components/Mmc/ServerConsole/Phones/PhoneGridSource.h"

#include "Platform/Com/Bstr.h"

#include <algorithm>
#include <cstdlib>

namespace KELvo::ServerConsole {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

bool CProvStringGridParam::Validate(const std::u16string& value)
{
    // A read-only value passes without the library's check, so it cannot hold up an edit
    // elsewhere.
    return edit_.IsExempt() || edit_.Validate(Utf16ToUtf8(value));
}
std::u16string CProvStringGridParam::Get() { return Utf8ToUtf16(edit_.GetValue()); }
void CProvStringGridParam::Set(const std::u16string& value) { edit_.SetValue(Utf16ToUtf8(value)); }

void CProvEnumGridParam::EnumOptions(const GridEnumOption& option)
{
    edit_.EnumChoices([&](const std::string& shown, int index) { option(Utf8ToUtf16(shown), index); });
}

bool CProvActionGridParam::Validate(const std::u16string& value)
{
    // The exempt test comes first so that a read-only row does not run the device's hooks, which
    // can rewrite the line.
    return edit_.IsExempt() || edit_.Validate(Utf16ToUtf8(value));
}
std::u16string CProvActionGridParam::Get() { return Utf8ToUtf16(edit_.GetValue()); }
void CProvActionGridParam::Set(const std::u16string& value) { edit_.SetValue(Utf16ToUtf8(value)); }

int ModelActiveLines(const CProvModel& model)
{
    const int lines = model.NumberOfLines();
    std::string text;
    // The value the file gets: an enumeration's shown text ("One line") is no number.
    if (!model.GetParamText("{number_lines}", ParamWhat::SubstText, text)) return lines;
    // Text that does not start with a number counts as 0, so no line is active. With six lines,
    // "8" gives 6 and "-1" gives 0.
    return std::clamp(std::atoi(text.c_str()), 0, lines);
}

void CPhoneLineCount::Set(CProvModel& model, int n)
{
    // The count starts at -1, so a first call with 0 or more does the work. Later calls with the
    // same count leave the flags alone.
    if (n == count_) return;
    // With four lines and n = 2, indexes 0 and 1 become editable and 2 and 3 read-only.
    count_ = std::clamp(n, 0, static_cast<int>(model.Lines().size()));
    for (std::size_t line = 0; line < model.Lines().size(); ++line)
        for (CProvParamGroup& group : model.Lines()[line].Groups())
            for (CProvParam& param : group.Params())
                if (CProvValue* value = param.Value()) {
                    // A line put out of use is read-only as the library makes it; one taken
                    // into use only becomes editable, its values still following their defaults.
                    if (static_cast<int>(line) >= count_)
                        value->SetExempt(true);
                    else
                        value->SetExemptOnly(false);
                }
}

// The model and the count come as functions and are asked again at each fill, so a model replaced
// in between is picked up without a new source.
CProvModelGridSource::CProvModelGridSource(std::function<CProvModel&()> model, std::function<int()> activeLines,
                                           std::function<void()> refresh)
    : model_(std::move(model)), activeLines_(std::move(activeLines)), refresh_(std::move(refresh))
{
}

namespace {

// Hands each visited value to the grid through an accessor kept by the source.
class CGridValueVisitor final : public IProvValueVisitor {
public:
    CGridValueVisitor(IParamGridCallback& grid, std::vector<std::unique_ptr<CProvIntGridParam>>& ints,
                      std::vector<std::unique_ptr<CProvStringGridParam>>& strings,
                      std::vector<std::unique_ptr<CProvEnumGridParam>>& enums,
                      std::vector<std::unique_ptr<CProvActionGridParam>>& actions)
        : grid_(grid), ints_(ints), strings_(strings), enums_(enums), actions_(actions)
    {
    }
    void VisitAction(const std::string& name, const std::string& description, IProvActionEdit& edit) override
    {
        // The grid gets a raw pointer while the source's vector keeps the object. Growth of the
        // vector moves only the unique_ptr, so pointers handed out earlier stay valid.
        grid_.OnAction(Utf8ToUtf16(name), Utf8ToUtf16(description),
                       actions_.emplace_back(std::make_unique<CProvActionGridParam>(edit)).get());
    }
    void VisitEnum(const std::string& name, const std::string& description, IProvEnumEdit& edit) override
    {
        grid_.OnEnum(Utf8ToUtf16(name), Utf8ToUtf16(description),
                     enums_.emplace_back(std::make_unique<CProvEnumGridParam>(edit)).get());
    }
    void VisitString(const std::string& name, const std::string& description, IProvStringEdit& edit) override
    {
        grid_.OnString(Utf8ToUtf16(name), Utf8ToUtf16(description),
                       strings_.emplace_back(std::make_unique<CProvStringGridParam>(edit)).get());
    }
    void VisitInt(const std::string& name, const std::string& description, IProvIntEdit& edit) override
    {
        grid_.OnInt(Utf8ToUtf16(name), Utf8ToUtf16(description),
                    ints_.emplace_back(std::make_unique<CProvIntGridParam>(edit)).get());
    }

private:
    // References to the source's own vectors: the visitor lives for one group only, the accessors
    // until the next fill.
    IParamGridCallback& grid_;
    std::vector<std::unique_ptr<CProvIntGridParam>>& ints_;
    std::vector<std::unique_ptr<CProvStringGridParam>>& strings_;
    std::vector<std::unique_ptr<CProvEnumGridParam>>& enums_;
    std::vector<std::unique_ptr<CProvActionGridParam>>& actions_;
};

} // namespace

// A group without a name gives its parameters directly; a named one a group row holding them.
void CProvModelGridSource::AddGroup(CProvParamGroup& group, IParamGridCallback& grid)
{
    // The group is announced before its values are visited, so that the rows that follow belong to
    // it.
    grid.OnGroup(Utf8ToUtf16(group.Name()), Utf8ToUtf16(group.Description()));
    CGridValueVisitor visitor(grid, ints_, strings_, enums_, actions_);
    group.VisitValues(visitor);
}

void CProvModelGridSource::FillGrid(IParamGridCallback& grid)
{
    // Destroys the accessors of the previous fill; the grid must not use their pointers from here
    // on.
    ints_.clear(), strings_.clear(), enums_.clear(), actions_.clear();
    CProvModel& model = model_();
    // The count function may answer more than the model holds, so the smaller number bounds the
    // index below.
    const int active = std::min(activeLines_(), static_cast<int>(model.Lines().size()));
    for (int line = 0; line < active; ++line)
        for (CProvParamGroup& group : model.Lines()[line].Groups()) AddGroup(group, grid);
    // The Visible test applies to the model's own groups only; an active line's groups are added
    // without it.
    for (CProvParamGroup& group : model.Groups())
        if (group.Visible()) AddGroup(group, grid);
}

void CProvModelGridSource::ContentChanged()
{
    // The refresh function is optional, and calling an empty std::function would throw.
    if (refresh_) refresh_();
}

} // namespace KELvo::ServerConsole
