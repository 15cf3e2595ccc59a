// The tool's commands, each registered on the main application.
#pragma once

#include <CLI/CLI.hpp>

#include <limits>

namespace zantool {

// Page numbers are counted from 1.
inline CLI::Range PageNumbers() { return CLI::Range(1, std::numeric_limits<int>::max()); }

// append, extract, split, set-tags
void AddPageCommands(CLI::App& app, int& status);

// info, decode
void AddReadCommands(CLI::App& app, int& status);

// encode, copy
void AddWriteCommands(CLI::App& app, int& status);

}  // namespace zantool
