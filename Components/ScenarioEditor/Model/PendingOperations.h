// The changes an action's pages ask for while its property sheet is open. The pages may
// call from the sheet's thread, but the scenario is changed only on the console's thread:
// a change is pushed onto a lock-free list and the console is told, and the console's
// property-change event runs everything pending in the order it was posted. Without a
// sheet (no notifier) a change runs at once on the calling thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>

namespace KELvo::ScenarioEditor {

class PendingOperations {
public:
    using Operation = std::function<void()>;

    PendingOperations() = default;
    PendingOperations(const PendingOperations&) = delete;
    PendingOperations& operator=(const PendingOperations&) = delete;
    // Changes that never ran are dropped with their list: their node is going away.
    ~PendingOperations();

    // The console's property-change notification for the sheet last built; empty when no
    // sheet was built. Set on the console's thread before the sheet's pages can post.
    void SetNotifier(std::function<void()> notify) { notify_ = std::move(notify); }
    bool Deferring() const { return static_cast<bool>(notify_); }

    // Queues the change and notifies, or runs it at once without a notifier.
    void Post(Operation operation);
    // Takes every pending change at once and runs them oldest first; how many ran.
    std::size_t RunAll();

private:
    struct Cell {
        Operation operation;
        Cell* next;
    };
    std::atomic<Cell*> head_{nullptr};
    std::function<void()> notify_;
};

} // namespace KELvo::ScenarioEditor
