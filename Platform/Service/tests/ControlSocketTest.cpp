// Service names, their units and sockets, and the control socket's lines.
#include "Platform/Service/ControlSocket.h"
#include "Testing/TempStateRoot.h"

#include <gtest/gtest.h>

using namespace Platform::Service;
using Platform::DWORD;

namespace {

// A byte that needs escaping becomes \x and two lower-case hex digits, so a space (0x20) gives
// TFTP\x20Server, and each byte of a UTF-8 letter is escaped separately. A dot is escaped only in
// first place, and a name that already ends in .service gets no second suffix.
TEST(ServiceNames, UnitNamesEscapeWhatSystemdDoesNotTakeInAName)
{
    struct Case {
        const char* name;
        const char* unit;
    };
    const Case cases[] = {
        {"KelvoBrennet", "KelvoBrennet.service"},
        {"TFTP Server", "TFTP\\x20Server.service"},
        {"MSSQL$SQLEXPRESS", "MSSQL\\x24SQLEXPRESS.service"},
        {"postgresql", "postgresql.service"},
        {"postgresql.service", "postgresql.service"},
        {"systemd-journald", "systemd-journald.service"},
        {".hidden", "\\x2ehidden.service"},
        {"a@b", "a\\x40b.service"},
        {"\xc3\xa9t\xc3\xa9", "\\xc3\\xa9t\\xc3\\xa9.service"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UnitName(c.name), c.unit) << c.name;
}

TEST(ServiceNames, OnlyPrintableNamesWithoutSlashesAreServiceNames)
{
    for (const std::string& good : {std::string("KelvoBrennet"), std::string("TFTP Server"), std::string(256, 'a')})
        EXPECT_TRUE(IsServiceName(good)) << good;
    // The explicit length 3 keeps the embedded NUL; built from the literal alone, the string would
    // end there and be the valid name "a". The lengths 256 and 257 mark both sides of the limit.
    for (const std::string& bad : {std::string(), std::string(257, 'a'), std::string("a/b"), std::string("a\\b"),
                                  std::string("a\nb"), std::string("a\0b", 3)})
        EXPECT_FALSE(IsServiceName(bad)) << bad;
}

// A query parses to 0, so "control 0" has to be refused or it would be taken for a query.
// 99999999999 does not fit in 32 bits and must be refused, not cut down to some other code.
TEST(ControlProtocol, RequestsParseOnlyInTheirOneForm)
{
    struct Case {
        const char* line;
        std::optional<DWORD> request;
    };
    const Case cases[] = {
        {"query", DWORD{0}},        {"control 1", DWORD{1}},  {"control 128", DWORD{128}},
        {"control 0", std::nullopt}, {"control", std::nullopt}, {"control -1", std::nullopt},
        {"control 1x", std::nullopt}, {"control 99999999999", std::nullopt}, {"query 1", std::nullopt},
        {"", std::nullopt},          {"stop", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControlProtocol::ParseRequest(c.line), c.request) << c.line;
}

TEST(ControlProtocol, AnswersCarryTheWholeStatusOrTheRefusal)
{
    // The fields go on the line in declaration order, as unsigned decimals: 0x8000FFFF becomes
    // 2147549183, not a negative number. Parsing the line back must give an equal status.
    const ServiceStatus status{SERVICE_STOP_PENDING, SERVICE_ACCEPT_STOP, 1066, 0x8000FFFFu, 3, 3000, 4242};
    EXPECT_EQ(ControlProtocol::StatusLine(status), "status 3 1 1066 2147549183 3 3000 4242");
    EXPECT_EQ(ControlProtocol::ParseAnswer(ControlProtocol::StatusLine(status), "S"), status);

    struct Case {
        const char* line;
        DWORD code;
    };
    const Case cases[] = {
        {"error 5", Platform::ERROR_ACCESS_DENIED},
        {"error 1052", ERROR_INVALID_SERVICE_CONTROL},
        {"error 1061", ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"status 4 1 0 0 0 0", Platform::ERROR_GEN_FAILURE}, // a field short
        {"status 4 1 0 0 0 0 x", Platform::ERROR_GEN_FAILURE},
        {"", Platform::ERROR_GEN_FAILURE},
    };
    // A refusal comes back as a ServiceError with the code from the line, while a malformed answer
    // gives ERROR_GEN_FAILURE. Either way the message quotes the service name passed in, here "S".
    for (const Case& c : cases) {
        try {
            ControlProtocol::ParseAnswer(c.line, "S");
            ADD_FAILURE() << "parsed '" << c.line << "'";
        } catch (const ServiceError& e) {
            EXPECT_EQ(e.Code(), c.code) << c.line;
            EXPECT_NE(std::string(e.what()).find("\"S\""), std::string::npos) << e.what();
        }
    }
}

TEST(ControlSocket, LivesUnderTheStateRootsRunFolder)
{
    Testing::TempStateRoot root;
    EXPECT_EQ(ControlSocketPath("TFTP Server"), root.Path() / "run/kelvo/service/TFTP\\x20Server.sock");
    // Nobody hosts this name under the fresh root, so the query must throw and not return a
    // default status.
    try {
        QueryHostedService("NotHosted");
        ADD_FAILURE() << "answered";
    } catch (const ServiceError& e) {
        EXPECT_EQ(e.Code(), ERROR_SERVICE_NOT_ACTIVE);
    }
}

} // namespace
