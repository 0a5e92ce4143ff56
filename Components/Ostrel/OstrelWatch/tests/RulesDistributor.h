// The call distributor that the rules' agent lookups reach, in the test's process on SQLite:
// agents "alice" (working: its state is reported as a working one), "bob" (a knowledge
// worker, logged off) and "dave" (whose role cannot be read). While it lives, creating the
// distributor's connection gives a connection to it.
#pragma once
#include <memory>

namespace Testing {

class RulesDistributor {
public:
    RulesDistributor();
    ~RulesDistributor();
    RulesDistributor(const RulesDistributor&) = delete;
    RulesDistributor& operator=(const RulesDistributor&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace Testing
