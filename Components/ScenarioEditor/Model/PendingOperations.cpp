/*
 * Hands changes from the posting thread to the running one through a single atomic list head,
 * which Post pushes to and RunAll empties in one exchange.
 */
#include "Components/ScenarioEditor/Model/PendingOperations.h"

#include <vector>

namespace KELvo::ScenarioEditor {

PendingOperations::~PendingOperations()
{
    for (Cell* cell = head_.exchange(nullptr); cell;) {
        Cell* next = cell->next;
        delete cell;
        cell = next;
    }
}

void PendingOperations::Post(Operation operation)
{
    if (!notify_) {
        operation();
        return;
    }
    Cell* cell = new Cell{std::move(operation), head_.load(std::memory_order_relaxed)};
    // A failed exchange stores the current head in cell->next, so the loop needs no body. Release
    // pairs with the acquire in RunAll, which makes the cell's contents visible there.
    while (!head_.compare_exchange_weak(cell->next, cell, std::memory_order_release, std::memory_order_relaxed)) {
    }
    notify_();
}

std::size_t PendingOperations::RunAll()
{
    Cell* cell = head_.exchange(nullptr, std::memory_order_acquire);
    // The list is newest first; the operations run in the order they were posted.
    std::vector<Operation> taken;
    taken.reserve(10);
    while (cell) {
        Cell* next = cell->next;
        taken.push_back(std::move(cell->operation));
        delete cell;
        cell = next;
    }
    // A change posted by a running one lands on the new list and waits for the next RunAll.
    for (auto operation = taken.rbegin(); operation != taken.rend(); ++operation) (*operation)();
    return taken.size();
}

} // namespace KELvo::ScenarioEditor
