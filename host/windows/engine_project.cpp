/*
 * Prepares what the engine is started with: the assets path derived from the executable's
 * directory, and the command line's arguments as UTF-8. Both kinds of text arrive as UTF-16; the
 * path stays so here, while entrypointArguments converts each argument through utf8FromUtf16. That
 * conversion is all or nothing per text, so no partly converted string reaches a caller.
 */
#include "host/windows/engine_project.h"

namespace corvane::windows_host {

namespace {

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void appendUtf8(std::string &out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

EngineProject projectBeside(std::u16string_view executableDirectory)
{
    EngineProject project;
    // The directory is expected without a trailing backslash, since the separator is added here.
    project.assetsPath = std::u16string(executableDirectory) + u"\\data\\assets";
    return project;
}

std::string utf8FromUtf16(std::u16string_view text)
{
    std::string out;
    // Only a lower bound: a unit from 0x800 up takes three bytes, so the string may still grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 == text.size() || !isLowSurrogate(text[i + 1]))
                return {};
            const char16_t low = text[++i];
            // Each surrogate carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and
            // 0x10000 gives 0x1F600, written as F0 9F 98 80.
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
        } else if (isLowSurrogate(unit)) {
            return {};
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::vector<std::string> entrypointArguments(const std::optional<std::vector<std::u16string>> &commandLine)
{
    std::vector<std::string> arguments;
    // An empty list has to leave here, because begin() + 1 below would step past its end.
    if (!commandLine || commandLine->empty())
        return arguments;
    // An argument that cannot be converted becomes an empty string but keeps its place, so later
    // ones do not shift.
    for (auto argument = commandLine->begin() + 1; argument != commandLine->end(); ++argument)
        arguments.push_back(utf8FromUtf16(*argument));
    return arguments;
}

} // namespace corvane::windows_host
