// kelvo-remote: a command-line client of the client-access channel, for administrators and
// tests. It signs on, fetches a published dispatch object, follows its events and invokes its
// members, printing one line per reply and event.
//
//   kelvo-remote --port 12331 [--host 127.0.0.1] (--token TEXT | --kerberos service@host [--negotiate])
//                dispatch NAME  [advise {IID}]  [invoke DISPID ARG]...  [events N]
//
// ARG is "-" for none, "i:<n>" for a long, "s:<text>" for a string. Output lines:
//   signed on | object <id> | advised | result <value> | error 0x<hresult> | event <dispid> <args>
#include "Components/ClientServer/RemoteLink/Client/RemoteClient.h"
#include "Components/ClientServer/RemoteLink/ValueCodec.h"
#include "Platform/Base/CommandLine.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorInfo.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace KELvo::RemoteLink;
using namespace Platform;

namespace {

constexpr std::string_view kUsage =
    "usage: kelvo-remote --port P [--host H] (--token T | --kerberos service@host [--negotiate])\n"
    "                    dispatch NAME [advise {IID}] [invoke DISPID ARG]... [events N]\n";

const Platform::CommandLine::Tool tool("kelvo-remote", kUsage, KELVO_VERSION_TEXT);

std::string Text(const Variant& v)
{
    if (v.Type() == VT_BSTR) return v.Str().Utf8();
    if (v.Type() == VT_I4) return std::to_string(v.I4());
    if (v.Type() == VT_EMPTY) return "(empty)";
    if (v.Type() == VT_UNKNOWN || v.Type() == VT_DISPATCH) return "object " + std::to_string(CClientTable::IdOf(v.Unknown()));
    Variant s;
    if (SUCCEEDED(ChangeType(s, v, VT_BSTR))) return s.Str().Utf8();
    return "(type " + std::to_string(v.Type()) + ")";
}

void PrintEvent(const Message& m)
{
    CClientTable table;
    BodyReader in(m.body);
    std::int32_t dispid = in.I32();
    in.U16();
    std::uint32_t n = in.U32();
    in.U8();
    for (std::uint32_t i = 0; i < n; ++i) in.U16();
    std::string line = "event " + std::to_string(dispid);
    for (std::uint32_t i = 0; i < n; ++i) {
        Variant v;
        ReadValue(in, table, &v);
        line += " " + Text(v);
    }
    std::cout << line << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto done = tool.AnswerHelpAndVersion(argc, argv))
        return *done;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string host = "127.0.0.1", token, kerberos;
    int port = 0;
    bool negotiate = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--host" && i + 1 < args.size()) host = args[++i];
        else if (args[i] == "--port" && i + 1 < args.size()) port = std::atoi(args[++i].c_str());
        else if (args[i] == "--token" && i + 1 < args.size()) token = args[++i];
        else if (args[i] == "--kerberos" && i + 1 < args.size()) kerberos = args[++i];
        else if (args[i] == "--negotiate") negotiate = true;
        else if (args[i].size() > 1 && args[i][0] == '-') return tool.UsageError("unknown option '" + args[i] + "'");
        else break;
    }
    if (port <= 0 || port > 65535) return tool.UsageError("--port needs a port number from 1 to 65535");
    if (token.empty() == kerberos.empty()) return tool.UsageError("give one of --token and --kerberos");
    try {
        CRemoteClient client(host, static_cast<std::uint16_t>(port));
        HRESULT hr = kerberos.empty() ? client.SignOn(token) : client.SignOnKerberos(kerberos, negotiate);
        if (FAILED(hr) || hr != S_OK) {
            std::printf("error 0x%08X\n", static_cast<unsigned>(hr));
            return 1;
        }
        std::cout << "signed on" << std::endl;
        std::uint32_t object = 0;
        for (; i < args.size(); ++i) {
            const std::string& verb = args[i];
            if (verb == "dispatch" && i + 1 < args.size()) {
                std::u16string name = Utf8ToUtf16(args[++i]);
                Message m = client.Request(MK_GetDispatch, 0, CRemoteClient::NameBody(name));
                if (m.header.kind != MK_DispatchObject) {
                    std::printf("error 0x%08X\n", static_cast<unsigned>(m.header.result));
                    return 1;
                }
                CClientTable table;
                BodyReader in(m.body);
                in.Bytes(36);
                Variant v;
                ReadValue(in, table, &v);
                object = CClientTable::IdOf(v.Unknown());
                std::cout << "object " << object << std::endl;
            } else if (verb == "advise" && i + 1 < args.size()) {
                GUID iid;
                if (FAILED(GuidFromString(Utf8ToUtf16(args[++i]), &iid)))
                    return tool.UsageError("advise needs an interface identifier in braces");
                Message m = client.Request(MK_DispAdvise, object, {reinterpret_cast<const std::uint8_t*>(&iid), 16});
                if (m.header.result != S_OK) std::printf("error 0x%08X\n", static_cast<unsigned>(m.header.result));
                else std::cout << "advised" << std::endl;
            } else if (verb == "invoke" && i + 2 < args.size()) {
                std::int32_t dispid = std::atoi(args[++i].c_str());
                const std::string arg = args[++i];
                std::vector<std::uint16_t> flags;
                std::vector<Variant> values;
                if (arg.rfind("i:", 0) == 0) values.emplace_back(static_cast<std::int32_t>(std::atoi(arg.c_str() + 2)));
                else if (arg.rfind("s:", 0) == 0) values.emplace_back(Bstr::FromUtf8(arg.substr(2)));
                else if (arg != "-") return tool.UsageError("an argument is -, i:<number> or s:<text>");
                if (!values.empty()) flags.push_back(1);
                Message m = client.Request(MK_Invoke, object,
                                           CRemoteClient::InvokeBody(dispid, DISPATCH_METHOD, true, flags, values));
                for (const Message& e : client.TakeEvents()) PrintEvent(e);
                if (m.header.kind != MK_InvokeResult) {
                    std::printf("error 0x%08X\n", static_cast<unsigned>(m.header.result));
                    continue;
                }
                CClientTable table;
                BodyReader in(m.body);
                std::uint32_t outs = in.U32();
                Variant v;
                for (std::uint32_t k = 0; k <= outs; ++k) ReadValue(in, table, &v);
                std::cout << "result " << Text(v) << std::endl;
            } else if (verb == "events" && i + 1 < args.size()) {
                int n = std::atoi(args[++i].c_str());
                for (int k = 0; k < n; ++k) {
                    auto m = client.Receive();
                    if (!m) break;
                    if (m->header.kind == MK_DispEvent) PrintEvent(*m);
                }
            } else {
                return tool.UsageError("unknown command '" + verb + "'");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-remote: %s\n", e.what());
        return 1;
    }
    return 0;
}
