#include "Platform/Telephony/Request.h"
#include "Platform/Telephony/Call.h"
#include "Platform/Telephony/Connection.h"

namespace Platform::Telephony {

CTSPIRequest::CTSPIRequest(CTSPIConnection* connection, DWORD type, DWORD requestId, RequestData data)
    : connection_(connection), type_(type), requestId_(requestId), data_(std::move(data))
{
    connection_->AddRef();
    if (data_.call)
        data_.call->AddRef();
    if (data_.consultCall)
        data_.consultCall->AddRef();
    if (data_.conferenceCall)
        data_.conferenceCall->AddRef();
    Join(connection->Provider(), ObjectKind::Request);
}

CTSPIRequest::~CTSPIRequest()
{
    if (data_.conferenceCall)
        data_.conferenceCall->Release();
    if (data_.consultCall)
        data_.consultCall->Release();
    if (data_.call)
        data_.call->Release();
    connection_->Release();
}

DWORD CTSPIRequest::State() const
{
    std::lock_guard g(const_cast<CTSPIRequest*>(this)->Lock());
    return state_;
}

DWORD CTSPIRequest::StartTick() const
{
    std::lock_guard g(const_cast<CTSPIRequest*>(this)->Lock());
    return startTick_;
}

bool CTSPIRequest::Start()
{
    std::lock_guard g(Lock());
    if (state_ != STATE_INITIAL)
        return false;
    state_ = STATE_STARTED;
    return true;
}

DWORD CTSPIRequest::Result() const
{
    std::lock_guard g(const_cast<CTSPIRequest*>(this)->Lock());
    return result_;
}

} // namespace Platform::Telephony
