// The engine's events come on the channel's threads; a window is used on the GUI thread
// only. CGuiPost hands a call to the receiver's thread, where calls run in the order posted,
// until Detach: from then on (and while Detach waits for a post under way) nothing more
// reaches the receiver, so a window can end while events still come.
#pragma once
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>

namespace KELvo::SwitchboardViewer {

class CGuiPost {
public:
    explicit CGuiPost(QObject* receiver) : receiver_(receiver) {}

    void Post(std::function<void()> call)
    {
        std::lock_guard lock(mutex_);
        if (receiver_) QMetaObject::invokeMethod(receiver_, std::move(call), Qt::QueuedConnection);
    }
    void Detach()
    {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

} // namespace KELvo::SwitchboardViewer
