// A phone model's values in the snap-in's parameter grid: each value of the provisioning
// library seen through the grid's accessor of its kind (its default mark, its read-only flag,
// its check), and the model as a grid source: the active lines first, then the model's own
// visible groups. Lines beyond the active count are read-only and not shown.
#pragma once
#include "Components/Mmc/ServerConsole/Phones/ParamGridAccessors.h"
#include "Components/PhoneConfiguration/Provisioning/ProvModel.h"

#include <functional>
#include <memory>
#include <vector>

namespace KELvo::ServerConsole {

class CProvIntGridParam final : public IGridIntParam {
public:
    explicit CProvIntGridParam(IProvIntEdit& edit) : edit_(edit) {}
    bool IsDefault() override { return edit_.IsFollowingDefault(); }
    void SetDefault(bool b) override { edit_.SetFollowingDefault(b); }
    // The library checks the value it holds: integers pass unless it says otherwise.
    bool Validate(int) override { return edit_.IsExempt() || edit_.Validate(); }
    int Get() override { return edit_.GetValue(); }
    void Set(int value) override { edit_.SetValue(value); }
    bool IsReadOnly() override { return edit_.IsExempt(); }

private:
    IProvIntEdit& edit_;
};

class CProvStringGridParam final : public IGridStringParam {
public:
    explicit CProvStringGridParam(IProvStringEdit& edit) : edit_(edit) {}
    bool IsDefault() override { return edit_.IsFollowingDefault(); }
    void SetDefault(bool b) override { edit_.SetFollowingDefault(b); }
    bool Validate(const std::u16string& value) override;
    std::u16string Get() override;
    void Set(const std::u16string& value) override;
    bool IsReadOnly() override { return edit_.IsExempt(); }

private:
    IProvStringEdit& edit_;
};

class CProvEnumGridParam final : public IGridEnumParam {
public:
    explicit CProvEnumGridParam(IProvEnumEdit& edit) : edit_(edit) {}
    ~CProvEnumGridParam() = default;
    bool IsDefault() override { return edit_.IsFollowingDefault(); }
    void SetDefault(bool b) override { edit_.SetFollowingDefault(b); }
    bool Validate(int value) override { return edit_.IsExempt() || edit_.Validate(value); }
    int Get() override { return edit_.GetValue(); }
    void Set(int value) override { edit_.SetValue(value); }
    bool IsReadOnly() override { return edit_.IsExempt(); }
    void EnumOptions(const GridEnumOption& option) override;

private:
    IProvEnumEdit& edit_;
};

// {number_lines} as a number, at most the model's lines; all of them without it.
int ModelActiveLines(const CProvModel& model);

// The grid rows of a string value with an action (a user's name, workstations): the value's
// check (and through it the device's hooks) and its action.
class CProvActionGridParam final : public IGridActionParam {
public:
    explicit CProvActionGridParam(IProvActionEdit& edit) : edit_(edit) {}
    bool IsDefault() override { return edit_.IsFollowingDefault(); }
    void SetDefault(bool b) override { edit_.SetFollowingDefault(b); }
    bool Validate(const std::u16string& value) override;
    std::u16string Get() override;
    void Set(const std::u16string& value) override;
    bool RunAction() override { return edit_.Run(); }
    bool IsReadOnly() override { return edit_.IsExempt(); }

private:
    IProvActionEdit& edit_;
};

// Makes lines 1 to n active (editable) and the model's other lines read-only, n at most the
// model's lines; nothing when n is the count set last.
class CPhoneLineCount {
public:
    void Set(CProvModel& model, int n);
    int Count() const { return count_; }

private:
    int count_ = -1;
};

class CProvModelGridSource : public IParamGridSource {
public:
    // activeLines: how many of the model's lines the grid shows; refresh runs on ContentChanged.
    CProvModelGridSource(std::function<CProvModel&()> model, std::function<int()> activeLines,
                         std::function<void()> refresh = {});
    void FillGrid(IParamGridCallback& grid) override;
    void ContentChanged() override;

private:
    void AddGroup(CProvParamGroup& group, IParamGridCallback& grid);

    std::function<CProvModel&()> model_;
    std::function<int()> activeLines_;
    std::function<void()> refresh_;
    // The accessors of the rows last given to the grid.
    std::vector<std::unique_ptr<CProvIntGridParam>> ints_;
    std::vector<std::unique_ptr<CProvStringGridParam>> strings_;
    std::vector<std::unique_ptr<CProvEnumGridParam>> enums_;
    std::vector<std::unique_ptr<CProvActionGridParam>> actions_;
};

} // namespace KELvo::ServerConsole
