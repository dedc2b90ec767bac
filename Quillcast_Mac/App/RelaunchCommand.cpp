#include "Quillcast_Mac/App/RelaunchCommand.hpp"

namespace quillcast {

RelaunchCommand RelaunchCommand::make(std::int32_t pid, const std::string& path) {
    RelaunchCommand command;
    command.executableURL = std::string(shell);
    command.arguments = {"-c", std::string(script), std::string(scriptName), std::to_string(pid), path};
    return command;
}

}  // namespace quillcast
