/*
 * Walks a shared, read-only list of ids and builds the object for an id only when Next reaches it.
 * Next, Skip and Reset move m_position under m_lock, while Clone shares the list and the factory
 * but starts a position of its own.
 */
#include "Components/ProfileStoreDataLayers/MeetingBook/RecordEnum.h"

#include <algorithm>

namespace KELvo::Conferences {

using Platform::HRESULT;

CRecordEnum::CRecordEnum(Ids ids, std::size_t position, Factory make)
    : m_ids(std::move(ids)), m_make(std::move(make)), m_position(position)
{
}

HRESULT CRecordEnum::Next(Platform::ULONG celt, Platform::Variant* rgVar, Platform::ULONG* pCeltFetched)
{
    if (pCeltFetched) *pCeltFetched = 0;
    if (!rgVar) return Platform::E_INVALIDARG;
    for (Platform::ULONG i = 0; i < celt; ++i) rgVar[i].Clear();
    return Platform::ComBoundary([&] {
        std::lock_guard lock(m_lock);
        Platform::ULONG filled = 0;
        for (; filled < celt && m_position < m_ids->size(); ++filled, ++m_position)
            rgVar[filled].SetDispatch(m_make((*m_ids)[m_position]).Get());
        if (pCeltFetched) *pCeltFetched = filled;
        return filled == celt ? Platform::S_OK : Platform::S_FALSE;
    });
}

HRESULT CRecordEnum::Skip(Platform::ULONG celt)
{
    std::lock_guard lock(m_lock);
    // Needs m_position to be at most the list size, or the unsigned subtraction would wrap. With 5
    // ids and position 3, Skip(4) moves to 5 and answers S_FALSE.
    const std::size_t left = m_ids->size() - m_position;
    m_position += std::min<std::size_t>(celt, left);
    return celt <= left ? Platform::S_OK : Platform::S_FALSE;
}

HRESULT CRecordEnum::Reset()
{
    std::lock_guard lock(m_lock);
    m_position = 0;
    return Platform::S_OK;
}

HRESULT CRecordEnum::Clone(Platform::IEnumVARIANT** ppEnum)
{
    if (!ppEnum) return Platform::E_INVALIDARG;
    *ppEnum = nullptr;
    std::size_t position;
    {
        std::lock_guard lock(m_lock);
        position = m_position < m_ids->size() ? m_position : 0;
    }
    // Runs without m_lock: it uses only the const members and the local copy of the position.
    return Platform::ComBoundary([&] { *ppEnum = CRecordEnum::Make(m_ids, position, m_make).Detach(); });
}

} // namespace KELvo::Conferences
