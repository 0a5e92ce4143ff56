// What a phone session reaches beside the distributor, for its cases: the user directory
// as a table ("KELVO\ann" and "KELVO\CallCenterSystemUser"), the active object manager
// holding an address translator stand-in, the process's do-not-call lists and the prompt
// store's personal greetings. Kept apart from the facade's type library, whose headers
// cannot meet those of these services.
#pragma once
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KELvo::Acd::Desk::Tests {

inline constexpr char16_t kAnnSid[] = u"S-1-5-21-7-7-7-1001";
inline constexpr char16_t kSystemSid[] = u"S-1-5-21-7-7-7-1000";

class PhoneLineServices {
public:
    PhoneLineServices();
    ~PhoneLineServices();

    // Registers the services in the process; Stop takes them back.
    void Start();
    void Stop();
    // The user directory goes away (the cached system user stays).
    void DropDirectory();
    // The translator's rating of a sequence (1 valid when not set).
    void Rate(const std::u16string& sequence, int rating);
    // "trustee sequence" of each question the translator was asked.
    std::vector<std::string> Asked();
    // A do-not-call list of the outbound module holding these numbers.
    void AddDoNotCallList(const std::u16string& id, std::set<std::u16string> numbers);
    // The personal greetings the store holds, by queue id; the items deleted, in order.
    void AddGreeting(const std::u16string& queueId);
    std::vector<std::string> DeletedGreetings();
    // The user of the store's connections, one per connection made.
    std::vector<std::string> StoreUsers();

private:
    struct Services;
    std::unique_ptr<Services> services_;
};

} // namespace KELvo::Acd::Desk::Tests
