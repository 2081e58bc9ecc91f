// Errors of the companion programs and their exit statuses.
#pragma once

#include <ostream>
#include <stdexcept>

namespace kreno::tools {

// Exit statuses of the companion programs.
inline constexpr int TOOL_OK = 0;
inline constexpr int TOOL_CANNOT_WRITE = 1;  // an output file could not be written
inline constexpr int TOOL_BAD_INPUT = 2;     // bad options, unreadable or mismatched input

// Bad input of any kind; the message is shown as it stands and the tool
// exits with status 2.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs a program's body and returns its status; bad input is said on `err`
// as "tool: message" and gives TOOL_BAD_INPUT.
template <class F>
int guarded(const char* tool, std::ostream& err, F&& body) {
    try {
        return body();
    } catch (const ToolError& e) {
        err << tool << ": " << e.what() << "\n";
        return TOOL_BAD_INPUT;
    }
}

}  // namespace kreno::tools
