// The real resolver against a dnsmasq on a loopback port: each record type as the server
// sends it, the statuses of failed queries, and the bound on a server that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Dns/StubResolver.h"
#include "Platform/Dns/tests/DnsDescribe.h"
#include "Testing/DnsmasqServer.h"

namespace {

using namespace Platform::Dns;

struct QueryCase {
    // Used as the test's name as well, so it must be unique and free of blanks and punctuation
    // other than underscores.
    const char* what;
    const char* name;
    std::uint16_t type;
    Status status;
    std::vector<std::string> records;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.what; }

class StubResolverTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(StubResolverTest, AnswersAsTheServerSent)
{
    const QueryCase& c = GetParam();
    // Each case starts a server of its own. The local option keeps names under test from being
    // forwarded, so an unknown one is answered as not existing.
    Testing::DnsmasqServer server({"--local=/test/", "--host-record=a.test,127.0.0.5", "--host-record=b.test,127.0.0.6",
        "--cname=c.test,a.test", "--srv-host=_sip._udp.test,b.test,5070,20", "--srv-host=_sip._udp.test,a.test,5060,10",
        "--naptr-record=test,10,20,s,SIP+D2U,,_sip._udp.test"});
    StubResolver resolver({server.Address(), server.Port()});
    const Answer answer = resolver.Query(c.name, c.type);
    EXPECT_EQ(answer.status, c.status);
    // Compared for failed queries too, which must come back without records.
    EXPECT_EQ(DnsTest::Describe(answer.records), c.records);
}

// The CNAME case asks for A and expects both records, as Query does not filter the answer by type.
// The SRV lines stand in the order the server sends them, which is not that of its options above;
// the resolver does not sort by priority.
INSTANTIATE_TEST_SUITE_P(Dnsmasq, StubResolverTest,
    ::testing::Values(QueryCase{"a", "a.test", TypeA, Status::Ok, {"1 a.test 127.0.0.5"}},
        QueryCase{"cname_before_a", "c.test", TypeA, Status::Ok, {"5 c.test a.test", "1 a.test 127.0.0.5"}},
        QueryCase{"srv", "_sip._udp.test", TypeSrv, Status::Ok,
            {"33 _sip._udp.test 10 0 5060 a.test", "33 _sip._udp.test 20 0 5070 b.test"}},
        QueryCase{"naptr_as_wire_data", "test", TypeNaptr, Status::Ok,
            {"35 test 000a0014" "0173" "07" "5349502b443255" "00" "045f736970" "045f756470" "0474657374" "00"}},
        QueryCase{"no_such_name", "none.test", TypeA, Status::NoName, {}},
        QueryCase{"no_records_of_type", "a.test", TypeSrv, Status::NoData, {}}),
    [](const auto& info) { return std::string(info.param.what); });

// A server that never answers: the query ends as timed out after exactly the tries asked
// for, each of which reached the server.
TEST(StubResolverDeadServerTest, GivesUpAfterItsTries)
{
    // Bound but not read while a query runs, so the queries pile up in the socket's buffer. A port
    // without a socket could be reported as unreachable instead of staying silent.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The port was left at zero for the system to choose; this reads back which one it took.
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);

    for (int tries : {1, 3}) {
        // Short time-outs keep the test quick: three tries take about 150 ms.
        StubResolver resolver({"127.0.0.1", ntohs(address.sin_port), std::chrono::milliseconds(50), tries});
        const Answer answer = resolver.Query("a.test", TypeA);
        EXPECT_EQ(answer.status, Status::TimedOut);
        EXPECT_TRUE(answer.records.empty());
        int received = 0;
        char datagram[512];
        // Does not block, so it ends once the buffer is empty. That also leaves nothing over for
        // the next round's count.
        while (::recv(s, datagram, sizeof datagram, MSG_DONTWAIT) > 0)
            ++received;
        // An exact count: it would be too high if c-ares repeated the query within a try.
        EXPECT_EQ(received, tries);
    }
    ::close(s);
}

TEST(StubResolverOptionsTest, ServerThatIsNotAnAddressFails)
{
    // The name is refused when the channel is opened, so Query returns its initial Failed before
    // anything is sent.
    StubResolver resolver({"name.test", 53});
    EXPECT_EQ(resolver.Query("a.test", TypeA).status, Status::Failed);
}

} // namespace
