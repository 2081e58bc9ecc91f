// Errors of the companion tools: bad options, unreadable or mismatched input.
#pragma once

#include <stdexcept>

namespace kreno::tools {

// Bad input of any kind; the message is shown as it stands and the tool
// exits with status 2.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kreno::tools
