#include "Components/Mmc/ConsoleUi/ListCtrlFlatSortedPersistable.h"

#include "Platform/Registry/Key.h"

#include <QHeaderView>

namespace KELvo::ConsoleUi {

CListCtrlFlatSortedPersistable::CListCtrlFlatSortedPersistable(QWidget* parent) : CListCtrlFlatSorted(parent)
{
    // Queued, so the header has finished its own handling (the width is final) first; a
    // list gone by then writes nothing.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column) {
        QMetaObject::invokeMethod(this, [this, column] { UpdateWidth(column, false); }, Qt::QueuedConnection);
    });
    connect(header(), &QHeaderView::sectionHandleDoubleClicked, this, [this](int column) {
        QMetaObject::invokeMethod(this, [this, column] { UpdateWidth(column, true); }, Qt::QueuedConnection);
    });
}

void CListCtrlFlatSortedPersistable::UpdateWidth(int column, bool forget)
{
    if (widths_.size() < static_cast<std::size_t>(columnCount())) widths_.resize(columnCount(), -1);
    if (column < 0 || static_cast<std::size_t>(column) >= widths_.size()) return;
    widths_[column] = forget ? -1 : header()->sectionSize(column);
    if (keyPath_.empty() || prefix_.empty()) return;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(widths_.size() * 4);
    for (std::int32_t width : widths_) {
        const auto value = static_cast<std::uint32_t>(width);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    namespace Reg = Platform::Registry;
    Reg::Key key;
    // A store that cannot be written loses the widths, nothing more.
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(keyPath_, key, Reg::KEY_READ | Reg::KEY_WRITE) !=
        Reg::ERROR_SUCCESS)
        return;
    key.SetBinary(prefix_ + "ColumnWidths", bytes);
}

} // namespace KELvo::ConsoleUi
