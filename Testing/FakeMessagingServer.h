// The messaging server for the messaging blocks' tests, without a mail server: while the
// object lives, creating KelvoMessagingSession gives a session class whose Logon hands out
// a mail session over mailboxes the test fills, and the mail objects below it answer the
// late-bound members the blocks call, as the mail objects of Platform/Mail answer them:
// the session's Inbox, a folder's Messages, a collection's Filter, Count, Item (1-based)
// and Sort (order 1 ascending, 2 descending; the delivery-time, unread and importance
// tags), a message's TimeReceived (universal time), Importance, Unread, Update, Fields
// (Item by name, Value), Attachments (Count, Item, WriteToFile) and Delete. Its PostHelper
// keeps what is sent: the message SendMessage makes answers Importance, Fields (Add by name
// and class, Value) and Update, and AttachFile records the file and the names it is shown by.
#pragma once
#include "Components/Messaging/KELvoMessaging.h"
#include "Platform/Com/ClassFactory.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/Com/Expando.h"
#include "Platform/Com/Object.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace Testing {

// An object of named members, each a handler of the call (flags, arguments in order; a
// put's value last). A handler fails a call by throwing a ComError.
class CLateBound final : public Platform::ComObject<CLateBound, Platform::IDispatch> {
public:
    using Handler = std::function<Platform::Variant(Platform::WORD, const std::vector<Platform::Variant>&)>;
    void On(std::u16string name, Handler handler) { members_.emplace_back(std::move(name), std::move(handler)); }

    Platform::HRESULT GetTypeInfoCount(Platform::UINT* count) override
    {
        *count = 0;
        return Platform::S_OK;
    }
    Platform::HRESULT GetTypeInfo(Platform::UINT, Platform::LCID, Platform::ITypeInfo**) override
    {
        return Platform::E_NOTIMPL;
    }
    Platform::HRESULT GetIDsOfNames(Platform::REFIID, const char16_t* const* names, Platform::UINT count,
                                    Platform::LCID, Platform::DISPID* ids) override
    {
        if (count != 1) return Platform::DISP_E_UNKNOWNNAME;
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (Same(members_[i].first, names[0])) {
                ids[0] = static_cast<Platform::DISPID>(i + 1);
                return Platform::S_OK;
            }
        return Platform::DISP_E_UNKNOWNNAME;
    }
    Platform::HRESULT Invoke(Platform::DISPID id, Platform::REFIID, Platform::LCID, Platform::WORD flags,
                             Platform::DISPPARAMS* params, Platform::Variant* result, Platform::EXCEPINFO*,
                             Platform::UINT*) override
    {
        if (id < 1 || static_cast<std::size_t>(id) > members_.size()) return Platform::DISP_E_MEMBERNOTFOUND;
        std::vector<Platform::Variant> args;
        if (params)
            for (Platform::UINT i = params->cArgs; i > 0; --i) args.push_back(params->rgvarg[i - 1]);
        try {
            Platform::Variant out = members_[static_cast<std::size_t>(id - 1)].second(flags, args);
            if (result) *result = out;
            return Platform::S_OK;
        } catch (const Platform::ComError& e) {
            return e.Error();
        }
    }

private:
    static bool Same(const std::u16string& a, std::u16string_view b)
    {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }
    std::vector<std::pair<std::u16string, Handler>> members_;
};

class FakeMessagingServer {
public:
    struct Message {
        Platform::DATE received = 0; // universal time
        std::int32_t importance = 1;
        bool unread = true;
        std::map<std::u16string, std::u16string> fields;
        std::vector<std::string> attachments; // their bytes
        int updates = 0;
        bool deleted = false;
    };
    struct Sorted {
        std::int32_t order, tag;
    };
    struct Posted {
        std::u16string mailbox, recipient, subject, body, messageClass, onBehalfOf;
        std::int32_t flags = -1, importance = -1, updates = 0;
        std::map<std::u16string, std::pair<std::int32_t, std::u16string>> fields; // class, value
        std::u16string file, fileDisplayName, displayName;
        std::int32_t attachFlags = -1;
        bool attached = false;
    };

    FakeMessagingServer()
    {
        auto factory = Platform::MakeClassFactory(&CreateSession, Platform::FactoryKind::Normal);
        {
            std::lock_guard g(CurrentLock());
            if (Current()) throw std::runtime_error("one fake messaging server at a time");
            Current() = this;
        }
        if (Platform::CoRegisterClassObject(KELvo::Messaging::CLSID_KelvoMessagingSession, factory.Get(),
                                            Platform::CLSCTX_ALL, Platform::REGCLS_MULTIPLEUSE, &cookie_) != Platform::S_OK)
            throw std::runtime_error("the fake messaging session cannot be registered");
        auto helpers = Platform::MakeClassFactory(&CreateHelper, Platform::FactoryKind::Normal);
        if (Platform::CoRegisterClassObject(KELvo::Messaging::CLSID_PostHelper, helpers.Get(), Platform::CLSCTX_ALL,
                                            Platform::REGCLS_MULTIPLEUSE, &helperCookie_) != Platform::S_OK)
            throw std::runtime_error("the fake post helper cannot be registered");
    }
    ~FakeMessagingServer()
    {
        Platform::CoRevokeClassObject(helperCookie_);
        Platform::CoRevokeClassObject(cookie_);
        std::lock_guard g(CurrentLock());
        Current() = nullptr;
    }
    FakeMessagingServer(const FakeMessagingServer&) = delete;
    FakeMessagingServer& operator=(const FakeMessagingServer&) = delete;

    std::shared_ptr<Message> Add(const std::u16string& mailbox, Message message)
    {
        auto held = std::make_shared<Message>(std::move(message));
        std::lock_guard g(lock_);
        inboxes_[mailbox].push_back(held);
        return held;
    }
    // Logon of this mailbox fails with the code.
    void Refuse(const std::u16string& mailbox, Platform::HRESULT code)
    {
        std::lock_guard g(lock_);
        refused_[mailbox] = code;
    }
    std::vector<std::u16string> Logons()
    {
        std::lock_guard g(lock_);
        return logons_;
    }
    std::vector<Sorted> Sorts()
    {
        std::lock_guard g(lock_);
        return sorts_;
    }
    int CountReads()
    {
        std::lock_guard g(lock_);
        return countReads_;
    }
    std::vector<Posted> Sent()
    {
        std::lock_guard g(lock_);
        std::vector<Posted> out;
        for (const auto& p : posted_) out.push_back(*p);
        return out;
    }
    // The filter of the last inbox handed out (an expando: its properties by name).
    Platform::ComPtr<Platform::IDispatchEx> LastFilter()
    {
        std::lock_guard g(lock_);
        return lastFilter_;
    }

private:
    using Variant = Platform::Variant;
    using Args = std::vector<Variant>;
    template <class T>
    using ComPtr = Platform::ComPtr<T>;

    class CSession final : public Platform::ComObject<CSession, Platform::DispatchImpl<KELvo::Messaging::IMessagingSession>,
                                                      Platform::Via<Platform::IDispatch, KELvo::Messaging::IMessagingSession>,
                                                      Platform::DispatchImpl<KELvo::Messaging::IMessagingConfiguration>> {
    public:
        Platform::HRESULT SetLocaleIDs(std::int32_t, std::int32_t) override { return Platform::S_OK; }
        Platform::HRESULT Logon(const Platform::Bstr& user, const Platform::Bstr&, std::int32_t,
                                Platform::IDispatch** session) override
        {
            FakeMessagingServer* server = Current();
            if (!server) return Platform::E_UNEXPECTED;
            return server->LogOn(std::u16string(user.View()), session);
        }
        Platform::HRESULT get_LocalProfile(Platform::VARIANT_BOOL* out) override
        {
            *out = Platform::VARIANT_FALSE;
            return Platform::S_OK;
        }
    };
    static Platform::HRESULT CreateSession(Platform::IUnknown* outer, Platform::REFIID iid, void** ppv)
    {
        return CSession::CreateInstance(outer, iid, ppv);
    }

    class CPostHelper final : public Platform::ComObject<CPostHelper, Platform::DispatchImpl<KELvo::Messaging::IPostHelper>,
                                                         Platform::Via<Platform::IDispatch, KELvo::Messaging::IPostHelper>> {
    public:
        Platform::HRESULT SendMessage(Platform::IDispatch* session, const Platform::Bstr& recipient,
                                      const Platform::Bstr& subject, const Platform::Bstr& body,
                                      const Platform::Bstr& messageClass, std::int32_t flags,
                                      const Platform::Bstr& onBehalfOf, Platform::IDispatch** message) override
        {
            FakeMessagingServer* server = Current();
            if (!server) return Platform::E_UNEXPECTED;
            auto posted = std::make_shared<Posted>();
            posted->recipient = recipient.View();
            posted->subject = subject.View();
            posted->body = body.View();
            posted->messageClass = messageClass.View();
            posted->onBehalfOf = onBehalfOf.View();
            posted->flags = flags;
            return server->MakePosted(session, posted, message);
        }
        Platform::HRESULT PostMessage(Platform::IDispatch*, std::int32_t, const Platform::Bstr&, const Platform::Bstr&,
                                      const Platform::Bstr&, std::int32_t, Platform::IDispatch**) override
        {
            return Platform::E_NOTIMPL;
        }
        Platform::HRESULT PostCDR(Platform::IDispatch*, const Platform::Bstr&, const Platform::Bstr&, const Platform::Bstr&,
                                  Platform::DATE, Platform::DATE, std::int32_t, const Platform::Bstr&, std::int32_t,
                                  Platform::IDispatch**) override
        {
            return Platform::E_NOTIMPL;
        }
        Platform::HRESULT PostCDR2(Platform::IDispatch*, const Platform::Bstr&, const Platform::Bstr&, Platform::DATE,
                                   Platform::DATE, const Platform::Bstr&, std::int32_t, const Platform::Bstr&,
                                   const Platform::Bstr&, const Platform::Bstr&, const Platform::Bstr&,
                                   const Platform::Bstr&, const Platform::Bstr&, std::int32_t, const Platform::Bstr&,
                                   std::int32_t, Platform::IDispatch**) override
        {
            return Platform::E_NOTIMPL;
        }
        Platform::HRESULT AttachFile(Platform::IDispatch* message, const Platform::Bstr& file,
                                     const Platform::Bstr& fileDisplayName, const Platform::Bstr& displayName,
                                     std::int32_t flags) override
        {
            FakeMessagingServer* server = Current();
            if (!server) return Platform::E_UNEXPECTED;
            std::lock_guard g(server->lock_);
            auto found = server->messages_.find(message);
            if (found == server->messages_.end()) return Platform::E_INVALIDARG;
            Posted& p = *found->second;
            p.file = file.View();
            p.fileDisplayName = fileDisplayName.View();
            p.displayName = displayName.View();
            p.attachFlags = flags;
            p.attached = true;
            return Platform::S_OK;
        }
        Platform::HRESULT SaveAttachment(Platform::IDispatch*, const Platform::Bstr&, Platform::Bstr*) override
        {
            return Platform::E_NOTIMPL;
        }
    };
    static Platform::HRESULT CreateHelper(Platform::IUnknown* outer, Platform::REFIID iid, void** ppv)
    {
        return CPostHelper::CreateInstance(outer, iid, ppv);
    }

    Platform::HRESULT MakePosted(Platform::IDispatch* session, std::shared_ptr<Posted> posted, Platform::IDispatch** out)
    {
        std::lock_guard g(lock_);
        auto user = sessions_.find(session);
        if (user == sessions_.end()) return Platform::E_INVALIDARG;
        posted->mailbox = user->second;
        auto message = CLateBound::Make();
        message->On(u"Importance", [this, posted](Platform::WORD, const Args& args) {
            std::lock_guard g(lock_);
            posted->importance = Long(args.at(0));
            return Variant();
        });
        message->On(u"Fields", [this, posted](Platform::WORD, const Args&) {
            auto fields = CLateBound::Make();
            fields->On(u"Add", [this, posted](Platform::WORD, const Args& args) {
                const std::u16string name(args.at(0).Str().View());
                const std::int32_t kind = Long(args.at(1));
                {
                    std::lock_guard g(lock_);
                    posted->fields[name] = {kind, u""};
                }
                auto field = CLateBound::Make();
                field->On(u"Value", [this, posted, name](Platform::WORD, const Args& a) {
                    std::lock_guard g(lock_);
                    posted->fields[name].second = a.at(0).Str().View();
                    return Variant();
                });
                return Object(field);
            });
            return Object(fields);
        });
        message->On(u"Update", [this, posted](Platform::WORD, const Args&) {
            std::lock_guard g(lock_);
            ++posted->updates;
            return Variant();
        });
        posted_.push_back(posted);
        messages_[message.Get()] = posted;
        keep_.push_back(message);
        *out = ComPtr<Platform::IDispatch>(message.Get()).Detach();
        return Platform::S_OK;
    }

    static Variant Object(const ComPtr<CLateBound>& o) { return Variant(static_cast<Platform::IDispatch*>(o.Get())); }
    static std::int32_t Long(const Variant& v)
    {
        Variant n;
        if (Platform::FAILED(Platform::ChangeType(n, v, Platform::VT_I4))) throw Platform::ComError(Platform::DISP_E_TYPEMISMATCH);
        return n.I4();
    }

    Platform::HRESULT LogOn(const std::u16string& user, Platform::IDispatch** out)
    {
        std::lock_guard g(lock_);
        logons_.push_back(user);
        if (auto r = refused_.find(user); r != refused_.end()) return r->second;
        ComPtr<Platform::IDispatchEx> filter = Platform::MakeExpando();
        for (const char16_t* name : {u"Type", u"Unread"}) {
            Platform::DISPID id = 0;
            filter->GetDispID(Platform::Bstr(name), Platform::fdexNameEnsure, &id);
        }
        lastFilter_ = filter;
        auto messages = CLateBound::Make();
        messages->On(u"Filter", [filter](Platform::WORD, const Args&) {
            return Variant(static_cast<Platform::IDispatch*>(filter.Get()));
        });
        messages->On(u"Count", [this, user](Platform::WORD, const Args&) {
            std::lock_guard g(lock_);
            ++countReads_;
            return Variant(static_cast<std::int32_t>(inboxes_[user].size()));
        });
        messages->On(u"Item", [this, user](Platform::WORD, const Args& args) {
            std::lock_guard g(lock_);
            const std::int32_t i = args.empty() ? 0 : Long(args[0]);
            auto& inbox = inboxes_[user];
            if (i < 1 || static_cast<std::size_t>(i) > inbox.size()) throw Platform::ComError(Platform::E_INVALIDARG);
            return Object(MessageObject(user, inbox[static_cast<std::size_t>(i - 1)]));
        });
        messages->On(u"Sort", [this, user](Platform::WORD, const Args& args) {
            std::lock_guard g(lock_);
            const std::int32_t order = Long(args.at(0)), tag = Long(args.at(1));
            sorts_.push_back({order, tag});
            auto key = [tag](const Message& m) -> double {
                if (tag == 0x0E060040) return m.received;
                if (tag == 0x36030003) return m.unread ? 1 : 0;
                return m.importance;
            };
            std::stable_sort(inboxes_[user].begin(), inboxes_[user].end(), [&](const auto& a, const auto& b) {
                return order == 2 ? key(*a) > key(*b) : key(*a) < key(*b);
            });
            return Variant();
        });
        auto inbox = CLateBound::Make();
        inbox->On(u"Messages", [messages](Platform::WORD, const Args&) { return Object(messages); });
        auto session = CLateBound::Make();
        session->On(u"Inbox", [inbox](Platform::WORD, const Args&) { return Object(inbox); });
        sessions_[session.Get()] = user;
        keep_.push_back(session);
        *out = ComPtr<Platform::IDispatch>(session.Get()).Detach();
        return Platform::S_OK;
    }

    // Called with the lock held.
    ComPtr<CLateBound> MessageObject(const std::u16string& user, std::shared_ptr<Message> m)
    {
        auto o = CLateBound::Make();
        o->On(u"TimeReceived", [m](Platform::WORD, const Args&) { return Variant::Date(m->received); });
        o->On(u"Importance", [m](Platform::WORD, const Args&) { return Variant(m->importance); });
        o->On(u"Unread", [this, m](Platform::WORD flags, const Args& args) {
            std::lock_guard g(lock_);
            if (flags & Platform::DISPATCH_PROPERTYPUT) {
                Variant b;
                if (Platform::FAILED(Platform::ChangeType(b, args.at(0), Platform::VT_BOOL))) throw Platform::ComError(Platform::DISP_E_TYPEMISMATCH);
                m->unread = b.Bool() != 0;
                return Variant();
            }
            return Variant(m->unread);
        });
        o->On(u"Update", [this, m](Platform::WORD, const Args&) {
            std::lock_guard g(lock_);
            ++m->updates;
            return Variant();
        });
        o->On(u"Fields", [m](Platform::WORD, const Args&) {
            auto fields = CLateBound::Make();
            fields->On(u"Item", [m](Platform::WORD, const Args& args) {
                const auto found = m->fields.find(std::u16string(args.at(0).Str().View()));
                if (found == m->fields.end()) throw Platform::ComError(Platform::E_FAIL);
                auto field = CLateBound::Make();
                const std::u16string value = found->second;
                field->On(u"Value", [value](Platform::WORD, const Args&) { return Variant(Platform::Bstr(value)); });
                return Object(field);
            });
            return Object(fields);
        });
        o->On(u"Attachments", [m](Platform::WORD, const Args&) {
            auto list = CLateBound::Make();
            list->On(u"Count", [m](Platform::WORD, const Args&) {
                return Variant(static_cast<std::int32_t>(m->attachments.size()));
            });
            list->On(u"Item", [m](Platform::WORD, const Args& args) {
                const std::int32_t i = Long(args.at(0));
                if (i < 1 || static_cast<std::size_t>(i) > m->attachments.size()) throw Platform::ComError(Platform::E_INVALIDARG);
                const std::string bytes = m->attachments[static_cast<std::size_t>(i - 1)];
                auto attachment = CLateBound::Make();
                attachment->On(u"WriteToFile", [bytes](Platform::WORD, const Args& a) {
                    std::ofstream(a.at(0).Str().Utf8(), std::ios::binary) << bytes;
                    return Variant();
                });
                return Object(attachment);
            });
            return Object(list);
        });
        o->On(u"Delete", [this, user, m](Platform::WORD, const Args&) {
            std::lock_guard g(lock_);
            m->deleted = true;
            auto& inbox = inboxes_[user];
            inbox.erase(std::remove(inbox.begin(), inbox.end(), m), inbox.end());
            return Variant();
        });
        return o;
    }

    static FakeMessagingServer*& Current()
    {
        static FakeMessagingServer* current = nullptr;
        return current;
    }
    static std::mutex& CurrentLock()
    {
        static std::mutex lock;
        return lock;
    }

    Platform::DWORD cookie_ = 0, helperCookie_ = 0;
    std::recursive_mutex lock_;
    std::map<Platform::IDispatch*, std::u16string> sessions_;
    std::map<Platform::IDispatch*, std::shared_ptr<Posted>> messages_;
    std::vector<std::shared_ptr<Posted>> posted_;
    std::vector<ComPtr<CLateBound>> keep_; // the objects the maps name stay while the server lives
    std::map<std::u16string, std::vector<std::shared_ptr<Message>>> inboxes_;
    std::map<std::u16string, Platform::HRESULT> refused_;
    std::vector<std::u16string> logons_;
    std::vector<Sorted> sorts_;
    int countReads_ = 0;
    ComPtr<Platform::IDispatchEx> lastFilter_;
};

} // namespace Testing
