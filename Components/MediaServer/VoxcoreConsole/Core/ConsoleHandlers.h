// The configuration tree as the console shows it: one scope handler per node (its image, its
// children, its columns, its rows and whether records can be created under it) and one result
// handler per row (its cells, and the Modify and Delete commands). The snap-in's console items
// hold the handlers and call them; the dialogs and questions they need come through
// ValueDialogs, which the snap-in implements over its dialogs and tests script.
//
//   msc::console_context context{msc::system_editor_services(), dialogs};
//   auto root = msc::make_root_handler(msc::open_configuration_root(), context);
//   root->EnumScopeItems(children);            // Dialplan, SIP Configuration, ...
//
// Nothing is cached: every listing and every command reads the store afresh. Everything runs
// on the caller's thread. A command writes in one write scope of the store, so a failure leaves
// the store as it was; the failure is reported through ValueDialogs::report.
#pragma once
#include "Components/MediaServer/VoxcoreConsole/Core/FieldAccessors.h"
#include "Platform/Base/Hresult.h"

#include <memory>
#include <string>
#include <vector>

namespace msc {

class CResultHandler {
public:
    virtual ~CResultHandler() = default;
    // One text per column of the row, in column order.
    virtual std::vector<std::u16string> GetColumnTexts() = 0;
    // 1: Modify is offered; -1: greyed.
    virtual int GetModifyState() = 0;
    // True when the stored data changed.
    virtual bool Modify() = 0;
    virtual int GetDeleteState() = 0;
    // After the user confirmed; true when the row leaves the view.
    virtual bool Delete() = 0;
};

class CScopeHandler;

// What EnumScopeItems and EnumResultItems hand their nodes and rows to; the callee takes the
// handler.
class CScopeCallback {
public:
    virtual ~CScopeCallback() = default;
    virtual void Add(const std::u16string& caption, std::unique_ptr<CScopeHandler> handler) = 0;
};
class CResultCallback {
public:
    virtual ~CResultCallback() = default;
    virtual void Add(const std::u16string& caption, std::unique_ptr<CResultHandler> handler) = 0;
};
// The result pane's header: each column left-aligned with automatic width.
class CColumnSink {
public:
    virtual ~CColumnSink() = default;
    virtual void InsertColumn(int index, const std::u16string& caption) = 0;
};

class CScopeHandler {
public:
    virtual ~CScopeHandler() = default;
    virtual int GetImage() = 0;
    virtual bool HasChildren() = 0;
    // S_OK when a record was written, E_FAIL otherwise.
    virtual HRESULT Create() = 0;
    virtual HRESULT Delete() = 0;
    // 1: offered; -1: kept off the menu.
    virtual int GetCreateState() = 0;
    virtual int GetDeleteState() = 0;
    virtual void InsertColumns(CColumnSink& columns) = 0;
    virtual void EnumResultItems(CResultCallback& rows) = 0;
    // Opens each child's key, creating it when missing; msc_not_found_error when it can be
    // neither (the children handed out before stay).
    virtual void EnumScopeItems(CScopeCallback& children) = 0;
};

// The dialogs the handlers run and the questions they ask. Each dialog edits through the
// accessor it is given and answers true for OK.
class ValueDialogs {
public:
    virtual ~ValueDialogs() = default;
    virtual bool RunEnum(const std::u16string& title, const std::u16string& record, ui::enum_param_accessor& value) = 0;
    virtual bool RunText(const std::u16string& title, const std::u16string& record,
                         ui::string_param_accessor& value) = 0;
    virtual bool RunCollection(const std::u16string& title, const std::u16string& record,
                               ui::collection_param_accessor& fields) = 0;
    // True for Yes.
    virtual bool AskYesNo(const std::u16string& question) = 0;
    virtual void Report(const std::u16string& message) = 0;
};

// What every handler of one console shares.
struct console_context {
    services_ptr services;
    std::shared_ptr<ValueDialogs> dialogs;
};

// The handler of the configuration root ("IP-telephony").
std::unique_ptr<CScopeHandler> make_root_handler(const reg_record& root, const console_context& context);

} // namespace msc
