#include "Components/Mmc/Tally/ClearLogRun.h"

#include "Components/Logging/CallLedger/LedgerProcedures.h"
#include "Platform/Db/Db.h"
#include "Platform/Registry/Key.h"
#include "Platform/Service/ServiceManager.h"

namespace KELvo::Tally {

namespace Reg = Platform::Registry;
namespace Svc = Platform::Service;

bool ServerAllowsClearing(Svc::ServiceManager& services)
{
    try {
        return services.Query(kServerServiceName).currentState == Svc::SERVICE_STOPPED;
    } catch (const Svc::ServiceError& e) {
        return e.Code() == Svc::ERROR_SERVICE_DOES_NOT_EXIST;
    } catch (const std::exception&) {
        return false;
    }
}

std::uint32_t ReadFastBatch()
{
    Reg::Key key;
    std::uint32_t value = 1;
    if (Reg::Key::Root(Reg::RootKey::CurrentUser).Create(kTallyUserKeyPath, key, Reg::KEY_READ | Reg::KEY_WRITE) != 0)
        return 1;
    return key.QueryDword("FastBatch", value) == 0 ? value : 1;
}

CClearSliceRunner::~CClearSliceRunner()
{
    Cancel();
    if (thread_.joinable()) thread_.join();
}

void CClearSliceRunner::Start(Platform::DATE upToTime, bool clearDictionaries, std::function<void(ClearCompletion)> done)
{
    if (thread_.joinable()) thread_.join();
    stop_ = false;
    thread_ = std::thread([this, upToTime, clearDictionaries, done = std::move(done)] { Run(upToTime, clearDictionaries, done); });
}

void CClearSliceRunner::Cancel()
{
    stop_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_) connection_->Cancel();
}

void CClearSliceRunner::Run(Platform::DATE upToTime, bool clearDictionaries, const std::function<void(ClearCompletion)>& done)
{
    ClearCompletion completion;
    try {
        Platform::Db::Connection db(connectString_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connection_ = &db;
        }
        struct Forget {
            CClearSliceRunner& runner;
            ~Forget()
            {
                std::lock_guard<std::mutex> lock(runner.mutex_);
                runner.connection_ = nullptr;
            }
        } forget{*this};
        // A stop that came before the statement began would be lost by the database.
        if (stop_) {
            completion.status = ClearCompletion::Cancelled;
        } else {
            CallLedger::CLedgerProcedures procedures(db);
            procedures.Clear(upToTime);
            if (stop_) {
                completion.status = ClearCompletion::Cancelled;
            } else if (clearDictionaries) {
                try {
                    procedures.ClearDictionaries();
                } catch (const Platform::Db::Error&) {
                    // The calls are gone; unused names left behind are harmless.
                }
            }
        }
    } catch (const Platform::Db::Error& e) {
        if (e.Kind() == Platform::Db::ErrorKind::Cancelled || stop_) {
            completion.status = ClearCompletion::Cancelled;
        } else {
            completion.status = ClearCompletion::Errors;
            completion.nativeError = e.NativeCode();
            completion.sqlState = e.SqlState();
            completion.description = e.what();
        }
    } catch (const std::exception& e) {
        completion.status = ClearCompletion::Errors;
        completion.sqlState = Platform::Db::Error::kGeneralSqlState;
        completion.description = e.what();
    }
    done(completion);
}

} // namespace KELvo::Tally
