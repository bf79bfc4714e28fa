#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::windows_host {

// What the host tells the engine to run.
struct EngineProject {
    std::u16string assetsPath;
    std::string entrypoint; // empty: the application's default entry point
    std::vector<std::string> entrypointArguments;
};

// The project of an installation: the application's files lie in "data" beside the
// executable.
EngineProject projectBeside(std::u16string_view executableDirectory);

// UTF-8 of one UTF-16 text; empty when the text holds an unpaired surrogate, which has
// no UTF-8 form (what WideCharToMultiByte with WC_ERR_INVALID_CHARS refuses too).
std::string utf8FromUtf16(std::u16string_view text);

// The engine's arguments from the split command line: every argument after the program
// name, in order; none when the command line could not be split.
std::vector<std::string> entrypointArguments(const std::optional<std::vector<std::u16string>> &commandLine);

} // namespace corvane::windows_host
