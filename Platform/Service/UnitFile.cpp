// The unit file of an installed service.
#include "Platform/Service/ControlSocket.h"
#include "Platform/Service/ServiceManager.h"

namespace Platform::Service {

namespace {

// systemd expands '%' specifiers in most settings.
std::string Specifiers(std::string_view text)
{
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '%')
            out.push_back('%');
    }
    return out;
}

// One word of ExecStart=, always in double quotes, so spaces and quotes reach the program as
// given; '$' would otherwise name an environment variable.
std::string CommandWord(std::string_view word)
{
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        else if (c == '$')
            out.push_back('$');
        else if (c == '%')
            out.push_back('%');
        out.push_back(c);
    }
    return out + "\"";
}

bool OneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

} // namespace

std::string UnitText(const UnitDefinition& unit)
{
    if (!IsServiceName(unit.name))
        throw ServiceError(ERROR_INVALID_NAME, "Not a service name: \"" + unit.name + "\"");
    if (unit.command.empty() || unit.command[0].empty() || unit.command[0][0] != '/')
        throw ServiceError(ERROR_INVALID_PARAMETER, "The program must be given by its full path");
    bool lines = OneLine(unit.displayName) && OneLine(unit.description) && OneLine(unit.user);
    for (const std::string& word : unit.command)
        lines = lines && OneLine(word);
    if (!lines)
        throw ServiceError(ERROR_INVALID_PARAMETER, "A unit's names, description and command are single lines");

    std::string text;
    if (!unit.description.empty())
        text += "# " + unit.description + "\n";
    text += "[Unit]\n";
    text += "Description=" + Specifiers(unit.displayName.empty() ? unit.name : unit.displayName) + "\n";
    if (!unit.dependencies.empty()) {
        std::string units;
        for (const std::string& dependency : unit.dependencies) {
            if (!IsServiceName(dependency))
                throw ServiceError(ERROR_INVALID_NAME, "Not a service name: \"" + dependency + "\"");
            units += (units.empty() ? "" : " ") + Specifiers(UnitName(dependency));
        }
        text += "Requires=" + units + "\nAfter=" + units + "\n";
    }
    text += "\n[Service]\n";
    text += "Type=notify\n";
    if (!unit.user.empty())
        text += "User=" + Specifiers(unit.user) + "\n";
    std::string command;
    for (const std::string& word : unit.command)
        command += (command.empty() ? "" : " ") + CommandWord(word);
    text += "ExecStart=" + command + "\n";
    // The service ends its process with exit code 1 when what it supervises fails: that, and
    // a crash, bring it back; a service that stopped with an error of its own stays stopped.
    text += "Restart=on-abnormal\n";
    text += "RestartForceExitStatus=1\n";
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

} // namespace Platform::Service
