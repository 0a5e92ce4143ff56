#include "Components/MediaServer/utils/log_manager.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "Components/MediaServer/utils/log.h"
#include "Components/MediaServer/utils/win32_error.h"

namespace utils {

namespace detail {

namespace {

// Guards only the pointer to the running manager: taken to copy or swap it, never while
// the manager's work runs. The pointer lives in the library's own storage: the provider's
// module stops the manager before it unloads, and a pointer kept on the heap would be lost
// with the library's image each time the module goes.
std::mutex manager_lock;
ref<log_manager>& running_manager()
{
    static ref<log_manager> manager;
    return manager;
}

} // namespace

void log_impl::attach(ref<log_file> file) noexcept
{
    attached_.store(file != nullptr, std::memory_order_release);
    file_ = std::move(file);
}

void log_impl::write_buffer(const ref<refcounted_buffer>& buffer, std::uint32_t length) noexcept
{
    try {
        if (file_)
            file_->write(buffer->data(), length);
    } catch (const std::exception& error) {
        report_log_error(error);
    }
}

log_manager::log_manager(ref<ClauseQueue> queue, Platform::Registry::Key key)
    : queue_(std::move(queue)), key_(std::move(key))
{
}

void log_manager::start(std::string_view key_path)
{
    if (current())
        return; // started once per run of the service
    try {
        Platform::Registry::Key key;
        const Platform::LONG rc = Platform::Registry::Key::Root(Platform::Registry::RootKey::LocalMachine)
                                      .Create(key_path, key);
        if (rc != Platform::ERROR_SUCCESS)
            throw win32_error(static_cast<std::uint32_t>(rc));
        ref<ClauseQueue> queue(new ClauseQueue());
        ref<log_manager> manager(new log_manager(queue, std::move(key)));
        // A queue that cannot start refuses every post: the service then runs without
        // file logging, as it does without its settings key.
        queue->start();
        queue->call([manager] { manager->reload(); });
        std::lock_guard lock(manager_lock);
        running_manager() = std::move(manager);
    } catch (const std::exception& error) {
        report_log_error(error);
    }
}

void log_manager::stop()
{
    ref<log_manager> manager;
    {
        std::lock_guard lock(manager_lock);
        manager.swap(running_manager());
    }
    if (!manager)
        return;
    manager->queue_->stop(true);
    // No clause runs any more: the files can be closed from here.
    manager->release_all();
}

ref<log_manager> log_manager::current()
{
    std::lock_guard lock(manager_lock);
    return running_manager();
}

ref<log_impl> log_manager::get_log(std::string_view name)
{
    ref<log_impl> log(new (std::nothrow) log_impl(name));
    if (!log)
        return nullptr;
    if (ref<log_manager> manager = current())
        manager->queue().call([manager, log] { manager->add_log(log); });
    return log;
}

void log_manager::reload() noexcept
{
    try {
        std::vector<std::string> names;
        std::string name;
        for (Platform::DWORD index = 0; key_.EnumSubKey(index, name) == Platform::ERROR_SUCCESS; ++index)
            names.push_back(name);

        std::map<std::string, ref<log_file>> found;
        for (const std::string& file_name : names) {
            if (ref<log_file> file = get_file(file_name))
                found.emplace(file_name, std::move(file));
        }
        // The map keeps exactly the subkeys found now; a file dropped here lives on while a
        // named log still writes to it.
        for (auto it = files_.begin(); it != files_.end();) {
            auto now = found.find(it->first);
            if (now == found.end() || now->second != it->second)
                it = files_.erase(it);
            else
                ++it;
        }
        // A log whose value is gone keeps the file it has.
        for (const ref<log_impl>& log : logs_) {
            std::string file_name;
            if (read_log_value(log->name(), file_name))
                attach(*log, file_name);
        }
    } catch (const std::exception& error) {
        report_log_error(error);
    }
}

ref<log_file> log_manager::get_file(const std::string& name)
{
    Platform::Registry::Key subkey;
    if (key_.Open(name, subkey, Platform::Registry::KEY_READ) != Platform::ERROR_SUCCESS)
        return nullptr;
    std::string directory;
    if (subkey.QueryString("directory", directory) != Platform::ERROR_SUCCESS)
        directory.clear();
    std::uint32_t size = 0;
    if (subkey.QueryDword("size", size) != Platform::ERROR_SUCCESS)
        size = 0;

    auto known = files_.find(name);
    ref<log_file> file = known != files_.end() ? known->second : ref<log_file>(new (std::nothrow) log_file());
    if (!file)
        return nullptr;
    if (known == files_.end())
        files_.emplace(name, file);
    // One file that cannot be opened must not keep the others of this reload from theirs:
    // it stays in the map without a handle, its writes are lost, and the next reload
    // tries it again.
    try {
        file->configure(name, directory, size);
    } catch (const std::exception& error) {
        report_log_error(error);
    }
    return file;
}

bool log_manager::read_log_value(const std::string& log_name, std::string& file_name) const
{
    return key_.QueryString(log_name, file_name) == Platform::ERROR_SUCCESS;
}

void log_manager::attach(log_impl& log, const std::string& file_name) const
{
    auto it = files_.find(file_name);
    log.attach(it != files_.end() ? it->second : nullptr);
}

void log_manager::add_log(const ref<log_impl>& log) noexcept
{
    try {
        std::string file_name;
        if (read_log_value(log->name(), file_name))
            attach(*log, file_name);
        else
            log->attach(nullptr);
        logs_.push_back(log);
    } catch (const std::exception& error) {
        report_log_error(error);
    }
}

void log_manager::remove_log(const log_impl* log) noexcept
{
    auto it = std::find_if(logs_.begin(), logs_.end(), [log](const ref<log_impl>& held) { return held.get() == log; });
    if (it != logs_.end())
        logs_.erase(it);
}

void log_manager::release_all() noexcept
{
    for (const ref<log_impl>& log : logs_)
        log->attach(nullptr);
    logs_.clear();
    files_.clear();
}

} // namespace detail

void start_log_manager(std::string_view key_path)
{
    detail::log_manager::start(key_path);
}

void stop_log_manager()
{
    detail::log_manager::stop();
}

void reload_log_settings()
{
    if (ref<detail::log_manager> manager = detail::log_manager::current())
        manager->queue().call([manager] { manager->reload(); });
}

} // namespace utils
