#pragma once
// The process-wide table of dialogs and the dialog layer that the transaction layer hands
// unmatched ACKs, requests inside dialogs and stray INVITE responses to.
//
// Used on the main clause queue only, so it has no lock. The table's reference keeps a
// dialog alive until the dialog is ended.
#include <cstddef>
#include <map>

#include "Components/MediaServer/sipstack/dialog.h"
#include "Components/MediaServer/sipstack/dispatch.h"

namespace sip {

class dialog_table {
public:
    dialog_ref find(const dialog_key& key) const;
    // As find, and also a dialog made but not entered yet: make_dialog must not make a
    // second dialog for a key whose first one is still on its way in (a 2xx handled before
    // the clause that enters its early dialog), since only one of them could enter.
    dialog_ref find_made(const dialog_key& key) const;

    // Whether a dialog more may be made: the dialogs in the table and those made but not
    // entered yet stay below the ceiling. A yes reserves the place for the dialog until
    // enter or give_back.
    bool reserve(const dialog_ref& d);
    void give_back(const dialog& d) noexcept;
    // Enters a dialog under its own key in its reserved place; false (the place given back)
    // when an equal key is there already.
    bool enter(dialog_ref d);
    // Takes the dialog's entry out, when it is that dialog's.
    void remove(const dialog& d);
    // Shuts every dialog down and empties the table.
    void clear();

    std::size_t size() const noexcept { return entries_.size(); }
    std::size_t ceiling() const noexcept { return ceiling_; }
    void set_ceiling(std::size_t ceiling) noexcept { ceiling_ = ceiling; }

private:
    std::map<dialog_key, dialog_ref> entries_;
    // Made and not entered yet.
    std::map<dialog_key, dialog_ref> reserved_;
    std::size_t ceiling_ = default_dialog_ceiling;
};

dialog_table& dialogs() noexcept;

// The dialog layer over the table: requests go to their dialog or are answered 481, ACKs
// and INVITE responses go to their dialog, and a 2xx of no dialog is ended.
dialog_layer& table_dialog_layer() noexcept;

} // namespace sip
