#include "platform/posix/ProfileText.h"

#include <strings.h>

#include <cstdint>
#include <vector>

namespace sondrell::platform::profile {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// One line of the file: its text without the line end, and the full extent
// (line end included) for rebuilding the content.
struct Line {
    std::string_view text;
    std::string_view whole;
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        const auto end = content.find('\n', start);
        const std::size_t stop = end == std::string_view::npos ? content.size() : end + 1;
        std::string_view text = content.substr(start, (end == std::string_view::npos ? content.size() : end) - start);
        lines.push_back({text, content.substr(start, stop - start)});
        start = stop;
    }
    return lines;
}

enum class LineKind { Other, Section, Key };

struct ParsedLine {
    LineKind kind = LineKind::Other;
    std::string_view name;   // section name or key
    std::string_view value;  // trimmed value of a key
};

ParsedLine Parse(std::string_view text) {
    const std::string_view line = Trim(text);
    ParsedLine parsed;
    if (line.empty() || line.front() == ';') return parsed;
    // A "[" without its "]" starts no section; the line is read like any other.
    if (const auto close = line.find(']'); line.front() == '[' && close != std::string_view::npos) {
        parsed.kind = LineKind::Section;
        parsed.name = Trim(line.substr(1, close - 1));
        return parsed;
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) return parsed;
    parsed.kind = LineKind::Key;
    parsed.name = Trim(line.substr(0, equals));
    parsed.value = Trim(line.substr(equals + 1));
    return parsed;
}

std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Index of the header line of the first matching section, or lines.size().
std::size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = Parse(lines[i].text);
        if (parsed.kind == LineKind::Section && EqualNoCase(parsed.name, section)) return i;
    }
    return lines.size();
}

}  // namespace

std::optional<std::string> FindValue(std::string_view content, std::string_view section, std::string_view key) {
    section = Trim(section);
    key = Trim(key);
    const std::vector<Line> lines = SplitLines(content);
    for (std::size_t i = FindSection(lines, section) + 1; i < lines.size(); ++i) {
        const ParsedLine parsed = Parse(lines[i].text);
        if (parsed.kind == LineKind::Section) break;
        if (parsed.kind == LineKind::Key && EqualNoCase(parsed.name, key)) return std::string(Unquote(parsed.value));
    }
    return std::nullopt;
}

std::string SetValue(std::string_view content, std::string_view section, std::string_view key,
                     std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    value = Trim(value);
    const std::vector<Line> lines = SplitLines(content);
    const bool crlf = !lines.empty() && !lines[0].text.empty() && lines[0].text.back() == '\r';
    const std::string_view lineEnd = crlf ? "\r\n" : "\n";
    auto keyLine = [&](std::string_view name) {
        std::string text(name);
        text += '=';
        text += value;
        text += lineEnd;
        return text;
    };
    auto joined = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) text += lines[i].whole;
        return text;
    };

    const std::size_t header = FindSection(lines, section);
    if (header == lines.size()) {
        std::string result(content);
        if (!result.empty() && result.back() != '\n') result += lineEnd;
        result += '[';
        result += section;
        result += ']';
        result += lineEnd;
        return result + keyLine(key);
    }
    std::size_t lastFilled = header;  // the key goes after the section's last non-blank line
    std::size_t i = header + 1;
    for (; i < lines.size(); ++i) {
        const ParsedLine parsed = Parse(lines[i].text);
        if (parsed.kind == LineKind::Section) break;
        if (parsed.kind == LineKind::Key && EqualNoCase(parsed.name, key))
            return joined(0, i) + keyLine(parsed.name) + joined(i + 1, lines.size());
        if (!Trim(lines[i].text).empty()) lastFilled = i;
    }
    std::string result = joined(0, lastFilled + 1);
    if (!result.empty() && result.back() != '\n') result += lineEnd;
    return result + keyLine(key) + joined(lastFilled + 1, lines.size());
}

int32_t ParseLeadingInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && kBlanks.find(text[i]) != std::string_view::npos) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = magnitude * 10u + static_cast<uint32_t>(text[i] - '0');
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

}  // namespace sondrell::platform::profile
