#include "Components/Mmc/ServerConsole/ConfigEditTransaction.h"

#include "Components/Common/Module/ComErrors.h"

namespace KELvo::ServerConsole {

using namespace Platform;

namespace {

void Check(HRESULT hr)
{
    if (FAILED(hr)) KELvo::ThrowComErrorInfo(hr);
}

} // namespace

CConfigEditTransaction::CConfigEditTransaction(ICtkObject* object)
{
    if (!object) throw ComError(E_POINTER);
    Check(object->get_CtkConnection(connection_.Put()));
    if (!connection_) throw ComError(E_POINTER);
    Check(connection_->LockUpdate(kLockTimeoutMs));
    // The lock is held from here: a refresh that fails must not keep it.
    if (const HRESULT hr = connection_->Refresh(); FAILED(hr)) {
        ComPtr<IErrorInfo> info;
        (void)GetErrorInfo(0, info.Put());
        (void)connection_->RollbackTransaction();
        throw ComError(hr, std::move(info));
    }
    rollback_ = true;
}

CConfigEditTransaction::~CConfigEditTransaction()
{
    // A failure here has nowhere to go: the error that left the scope is the one to tell.
    if (rollback_) (void)connection_->RollbackTransaction();
}

void CConfigEditTransaction::Commit()
{
    Check(connection_->CommitTransaction());
    rollback_ = false;
}

} // namespace KELvo::ServerConsole
