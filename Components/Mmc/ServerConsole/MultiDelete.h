// Deleting the items of a multiple selection one after the other: one confirmation, progress
// in the status bar, and a break when the administrator holds Esc (asked whether to stop).
// The first item that fails stops it, with its error shown once.
#pragma once
#include "Platform/Com/ErrorInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELvo::ServerConsole {

// Where the snap-in reads the keys that steer long loops and a few saves: held Esc breaks a
// loop, held Shift skips some steps. One source for the process, which tests replace.
class IKeyState {
public:
    virtual ~IKeyState() = default;
    // Whether the administrator asked to break since the last question (Esc held).
    virtual bool EscapeDown() = 0;
    virtual bool ShiftDown() = 0;
};
IKeyState& KeyState();
// Puts a source in place (not owned); null goes back to the one the module set, else none
// pressed.
void SetKeyState(IKeyState* keys);
// The module's own source (the host's break request and the keyboard's modifiers).
void SetDefaultKeyState(IKeyState* keys);

// What the list's node gives the loop.
class IMultiDeleteSite {
public:
    virtual ~IMultiDeleteSite() = default;
    // The question before anything goes ("Do you want to delete these objects?"); true on Yes.
    virtual bool ConfirmDeleteMany() = 0;
    // The cookies of the selected rows, in list order.
    virtual std::vector<std::intptr_t> SelectedItems() = 0;
    // Whether there is a status bar to tell the progress in; SetStatusText raises a ComError
    // when it cannot.
    virtual bool HasStatus() = 0;
    virtual void SetStatusText(const std::u16string& text) = 0;
    // A question with Yes and No under the snap-in's title; true on Yes.
    virtual bool AskYesNo(const std::u16string& text) = 0;
    // Raises a ComError when the item cannot be deleted.
    virtual void DeleteItem(std::intptr_t cookie) = 0;
    virtual void ReportError(const Platform::ComError& error) = 0;
};

// The string ids of the loop's texts: the progress (percentage, ordinal, total), the
// question on Esc, the end after a break (the count still selected) and the end.
struct MultiDeleteTexts {
    unsigned progress, breakQuestion, canceled, done;
};
// The texts of a list of items.
MultiDeleteTexts ItemDeleteTexts();

// Always S_OK: a failure is reported through the site.
Platform::HRESULT DeleteSelectedItems(IMultiDeleteSite& site, const MultiDeleteTexts& texts = ItemDeleteTexts());

} // namespace KELvo::ServerConsole
