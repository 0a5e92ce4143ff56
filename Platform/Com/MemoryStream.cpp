/*
 * Implements an IStream over a growable byte vector, with helpers that create one and that read
 * any stream whole. Clones share one SharedBytes block through a shared_ptr, so a write or resize
 * through one is seen by the others, while each keeps its own position. The methods that use the
 * bytes or the position hold the block's mutex, which is not recursive, so none of them may call
 * into another stream while holding it.
 */
#include "Platform/Com/MemoryStream.h"

#include "Platform/Com/Object.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace Platform {

namespace {

// The bytes every clone of a memory stream shares.
struct SharedBytes {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
};

// Streams are at most 4 GiB less one: Read and Write count in 32 bits, and a console
// document never comes near it.
constexpr std::uint64_t kMaxSize = std::numeric_limits<ULONG>::max();

class CMemoryStream final : public ComObject<CMemoryStream, IStream, Via<ISequentialStream, IStream>> {
public:
    static constexpr bool aggregatable = false;

    CMemoryStream(std::shared_ptr<SharedBytes> data, std::uint64_t position) : data_(std::move(data)), position_(position)
    {
    }

    // Reading at or past the end succeeds with a count of zero. With 10 bytes, position 8 and
    // count 5, two bytes are copied and the position becomes 10.
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        if (read) *read = 0;
        if (!buffer && count) return E_POINTER;
        std::lock_guard lock(data_->mutex);
        const auto size = data_->bytes.size();
        const ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<std::uint64_t>(count, size - position_));
        // A null buffer is allowed with a zero count, so memcpy is skipped when there is nothing
        // to copy.
        if (n) std::memcpy(buffer, data_->bytes.data() + position_, n);
        position_ += n;
        if (read) *read = n;
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        if (written) *written = 0;
        if (!buffer && count) return E_POINTER;
        if (count == 0) return S_OK;
        std::lock_guard lock(data_->mutex);
        // The sum is taken in 64 bits, so a large position cannot wrap it below the limit.
        if (position_ + count > kMaxSize) return STG_E_MEDIUMFULL;
        try {
            // A position beyond the end leaves a gap that resize fills with zeros: size 4,
            // position 10 and count 2 give 12 bytes, with 4 to 9 zero. If the allocation fails,
            // neither bytes nor position change.
            if (data_->bytes.size() < position_ + count) data_->bytes.resize(position_ + count);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(data_->bytes.data() + position_, buffer, count);
        position_ += count;
        if (written) *written = count;
        return S_OK;
    }

    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        std::lock_guard lock(data_->mutex);
        std::int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
        case STREAM_SEEK_END: base = static_cast<std::int64_t>(data_->bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // The base is never negative, so only a positive move can overflow. With 10 bytes, a move
        // of -3 from the end gives 7, and -11 is refused with the position unchanged. Landing
        // beyond the end is allowed.
        if ((move > 0 && base > std::numeric_limits<std::int64_t>::max() - move) || base + move < 0)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move);
        if (newPosition) *newPosition = position_;
        return S_OK;
    }

    HRESULT SetSize(std::uint64_t size) override
    {
        if (size > kMaxSize) return STG_E_MEDIUMFULL;
        std::lock_guard lock(data_->mutex);
        try {
            // Growing adds zeros and shrinking drops the tail for all clones; no position is
            // moved, so one may end up beyond the end.
            data_->bytes.resize(size);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written) override
    {
        if (read) *read = 0;
        if (written) *written = 0;
        if (!target) return E_POINTER;
        // The bytes are copied out under the lock and written after it is released, because the
        // target may be a clone that locks the same mutex.
        std::vector<std::uint8_t> chunk;
        {
            std::lock_guard lock(data_->mutex);
            const auto size = data_->bytes.size();
            const auto n = position_ >= size ? 0 : std::min<std::uint64_t>(count, size - position_);
            chunk.assign(data_->bytes.begin() + static_cast<std::ptrdiff_t>(position_),
                         data_->bytes.begin() + static_cast<std::ptrdiff_t>(position_ + n));
            // The position advances by what was read, even if the target then takes less or fails;
            // read and written report the two counts separately.
            position_ += n;
        }
        if (read) *read = chunk.size();
        ULONG put = 0;
        // The cast loses nothing, since the shared bytes never exceed kMaxSize.
        const HRESULT hr = target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &put);
        if (written) *written = put;
        return hr;
    }

    // Writes land in memory at once: nothing to commit or take back.
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, DWORD) override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* stat, DWORD) override
    {
        if (!stat) return E_POINTER;
        std::lock_guard lock(data_->mutex);
        stat->name = Bstr();
        stat->type = STGTY_STREAM;
        stat->size = data_->bytes.size();
        stat->mode = STGM_READWRITE;
        return S_OK;
    }

    // The clone starts at this stream's current position, read under the lock, and moves
    // independently from then on.
    HRESULT Clone(IStream** clone) override
    {
        if (!clone) return E_POINTER;
        std::lock_guard lock(data_->mutex);
        *clone = CMemoryStream::Make(data_, position_).Detach();
        return S_OK;
    }

private:
    std::shared_ptr<SharedBytes> data_;
    std::uint64_t position_; // guarded by data_->mutex
};

} // namespace

HRESULT CreateMemoryStream(std::span<const std::uint8_t> initial, IStream** stream)
{
    if (!stream) return E_POINTER;
    *stream = nullptr;
    if (initial.size() > kMaxSize) return STG_E_MEDIUMFULL;
    try {
        // Both allocations sit inside the try, so running out of memory returns an HRESULT and
        // leaves *stream null. Detach passes the reference to the caller.
        auto data = std::make_shared<SharedBytes>();
        data->bytes.assign(initial.begin(), initial.end());
        *stream = CMemoryStream::Make(std::move(data), 0).Detach();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

ComPtr<IStream> MakeMemoryStream(std::span<const std::uint8_t> initial)
{
    ComPtr<IStream> stream;
    const HRESULT hr = CreateMemoryStream(initial, stream.Put());
    if (FAILED(hr)) throw ComError(hr);
    return stream;
}

// Reads from the start whatever the current position is, then puts that position back. After a
// failed read, *bytes holds what had arrived before it.
HRESULT ReadStreamBytes(IStream* stream, std::vector<std::uint8_t>* bytes)
{
    if (!stream || !bytes) return E_POINTER;
    bytes->clear();
    std::uint64_t position = 0;
    HRESULT hr = stream->Seek(0, STREAM_SEEK_CUR, &position);
    if (FAILED(hr)) return hr;
    hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    std::uint8_t buffer[16384];
    for (;;) {
        ULONG got = 0;
        hr = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(hr)) break;
        // Only a successful read of zero bytes ends the loop; a short read does not.
        if (got == 0) break;
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    // The position is restored after a failed read too, and the read's error takes precedence over
    // one from this seek.
    const HRESULT back = stream->Seek(static_cast<std::int64_t>(position), STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : back;
}

} // namespace Platform
