#include "platform/command_interpreter.h"

namespace kova {

void CommandInterpreter::registerProgram(std::string name, Program program) {
    programs_[std::move(name)] = std::move(program);
}

void CommandInterpreter::runCommand(Platform&, std::string_view) {}

}  // namespace kova
