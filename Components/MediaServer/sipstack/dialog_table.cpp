#include "Components/MediaServer/sipstack/dialog_table.h"

#include <vector>

namespace sip {

namespace {

// The dialog layer the transaction layer uses unless a test puts in another.
class table_layer final : public dialog_layer {
public:
    void on_request(message_ref request, abstract_server_transaction_ref handle) override
    {
        if (!request || !handle)
            return;
        const dialog_key key{request->call_id, request->to.tag, request->from.tag};
        if (dialog_ref found = dialogs().find(key))
            found->on_request(std::move(request), std::move(handle));
        else
            handle->send_response(481, "", nullptr, nullptr, nullptr);
    }

    void on_ack(message_ref ack) override
    {
        if (!ack || !ack->from.tag.present() || !ack->to.tag.present())
            return;
        if (dialog_ref found = dialogs().find({ack->call_id, ack->to.tag, ack->from.tag}))
            found->on_message(std::move(ack));
    }

    void on_stray_response(message_ref response) override
    {
        if (!response || !response->from.tag.present() || !response->to.tag.present())
            return;
        if (dialog_ref found = dialogs().find({response->call_id, response->from.tag, response->to.tag}))
            found->on_message(std::move(response));
        else if (response->cseq.method.code == method_invite)
            end_stray_2xx(std::move(response));
    }
};

table_layer the_layer;

} // namespace

dialog_ref dialog_table::find(const dialog_key& key) const
{
    const auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : found->second;
}

dialog_ref dialog_table::find_made(const dialog_key& key) const
{
    if (dialog_ref found = find(key))
        return found;
    const auto made = reserved_.find(key);
    return made == reserved_.end() ? nullptr : made->second;
}

bool dialog_table::reserve(const dialog_ref& d)
{
    if (!d || entries_.size() + reserved_.size() >= ceiling_)
        return false;
    return reserved_.emplace(d->key(), d).second;
}

void dialog_table::give_back(const dialog& d) noexcept
{
    const auto found = reserved_.find(d.key());
    if (found != reserved_.end() && found->second.get() == &d)
        reserved_.erase(found);
}

bool dialog_table::enter(dialog_ref d)
{
    if (!d)
        return false;
    give_back(*d);
    return entries_.emplace(d->key(), d).second;
}

void dialog_table::remove(const dialog& d)
{
    const auto found = entries_.find(d.key());
    if (found != entries_.end() && found->second.get() == &d)
        entries_.erase(found);
}

void dialog_table::clear()
{
    // Shut down outside the map: a dialog's last reference may go with its entry.
    std::vector<dialog_ref> all;
    all.reserve(entries_.size());
    for (auto& entry : entries_)
        all.push_back(entry.second);
    entries_.clear();
    reserved_.clear();
    for (const dialog_ref& d : all)
        d->shut_down();
}

dialog_table& dialogs() noexcept
{
    static dialog_table table;
    return table;
}

dialog_layer& table_dialog_layer() noexcept
{
    return the_layer;
}

} // namespace sip
