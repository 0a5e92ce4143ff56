// The provisioning side of the TFTP server: a requested name is mapped to the file sent for
// it. A name that a phone model's template pattern matches belongs to a phone: the phone is
// found by the MAC address in the name, every such request is recorded in its device record
// (a phone never seen gets a record of its own), and a registered phone gets its line
// extensions brought in step with the user locator and its files generated before the file
// is sent from the devices folder. Any other name is a plain file of the files folder.
//
// Requests are resolved one at a time under the provisioning lock; registry records, device
// values and generated files are never written by two requests at once.
#pragma once
#include "Components/Locus/KELvoLocus.h"
#include "Components/PhoneConfiguration/PhoneFeeder/TftpEngine.h"
#include "Components/PhoneConfiguration/Provisioning/ProvDevice.h"

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KELvo {

// Records without a model that unknown MACs may make: a network can send any number of
// names, and each new MAC would otherwise add a record for good.
inline constexpr std::size_t kMaxUnassignedDeviceRecords = 10000;

// The text of the first match group of the first of the model's template patterns that
// matches the name with a group; false (and `mac` unchanged) when none does.
bool ExtractMac(const CProvModel& model, const std::string& name, std::string& mac);

// "2007.03.15 09:05:07": local date and time as device records keep them.
std::string RequestTimeText(const std::tm& local);

// Writes {mac}, NetAddress, RequestedFile and LastTimeRequest of the record, making the
// record when it is missing; false at the first value that cannot be written.
bool WriteDeviceRequestRecord(const std::string& key, const std::string& mac, const std::string& address,
                              const std::string& requestedName, const std::string& time);

// The device records that have no ModelID.
std::size_t CountUnassignedDeviceRecords();

// The process's user locator, created the first time it is asked for; a creation failure
// is raised as the module's error. Released by ReleaseLocationManager (at the stop).
Platform::ComPtr<ILocationManager> GetLocationManager();
void ReleaseLocationManager();

// The device records as a batch of requests finds them while it holds the settings store
// for writing (nobody else can change them meanwhile): read once for the batch instead of
// once per request, and kept up to date with the records the batch makes.
struct DeviceIndex {
    bool built = false;
    std::map<std::string, std::string> keyByMac; // the first record in enumeration order
    std::size_t unassigned = 0;                  // records without a ModelID
};

// One phone's request, for the life of that request.
class CProvRequestDevice : public CProvDevice {
public:
    // `index`: the batch's view of the records, or null to read them from the store.
    explicit CProvRequestDevice(std::size_t recordLimit = kMaxUnassignedDeviceRecords, DeviceIndex* index = nullptr)
        : m_recordLimit(recordLimit), m_index(index)
    {
    }

    // 0: send the file of the name from the devices folder (`path`); 1: refuse the request.
    // A user locator that cannot be created is raised.
    int ProvisionRequest(const std::vector<const CProvModel*>& candidates, const std::string& netAddress,
                         const std::string& name, std::filesystem::path& path);
    // Whether the record's ModelID names one of the candidate models.
    bool IsStoredModelOffered() const;
    // Gives each line whose user the locator lists by display name that user's number, and
    // stores the device (regenerating its files as their hash asks) when a user was found.
    int RefreshLineExtensions();

private:
    bool FindDeviceKey(const std::string& mac, std::string& key);
    std::size_t UnassignedRecords();

    std::vector<const CProvModel*> m_offered;
    std::size_t m_recordLimit;
    DeviceIndex* m_index;
};

// The provisioning back end as the engine asks it, one request at a time.
class ProvisioningResolver final : public Tftp::TftpResolver {
public:
    explicit ProvisioningResolver(std::size_t recordLimit = kMaxUnassignedDeviceRecords) : m_recordLimit(recordLimit) {}
    int Resolve(const std::string& name, const std::string& clientAddress, int& fd) override;
    // The records and values a batch of requests writes go to the settings store in one
    // commit: each commit waits for the disk, and a boot storm's requests would otherwise
    // wait for one another's.
    void RunBatch(const std::function<void()>& resolutions) override;

    // 0 and the file to serve, or non-zero: not served. Takes the provisioning lock.
    int ResolveRequestedFile(const std::string& name, const std::string& clientAddress, std::filesystem::path& folder,
                             std::string& file);

private:
    std::size_t m_recordLimit;
    DeviceIndex* m_batch = nullptr; // while a batch runs
};

// Taken around every resolution and around the start and the end of the provisioning data.
std::mutex& ProvisioningLock();

} // namespace KELvo
