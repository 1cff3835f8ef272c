#include "platform/posix/ProfileText.h"

#include <map>
#include <vector>

#include "platform/Utf8Text.h"

namespace sondrell::platform::profile {
namespace {

// ---- encodings ----

enum class Encoding { Bytes, Utf8Mark, Utf16Le, Utf16Be };

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

Encoding Detect(std::string_view content) {
    if (content.substr(0, 3) == kUtf8Mark) return Encoding::Utf8Mark;
    if (content.substr(0, 2) == kUtf16LeMark) return Encoding::Utf16Le;
    if (content.substr(0, 2) == kUtf16BeMark) return Encoding::Utf16Be;
    return Encoding::Bytes;
}

// UTF-16 units of a UTF-8 text; a byte that starts no valid sequence stands
// for itself (as in ISO 8859-1), so every text converts.
std::u16string FromUtf8(std::string_view text) {
    std::u16string units;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
            if ((next >> 6) != 2) {
                length = 0;
                break;
            }
            point = (point << 6) | (next & 0x3Fu);
        }
        if (length == 0 || point > 0x10FFFF) {
            units += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            point -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (point >> 10));
            units += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
        } else {
            units += static_cast<char16_t>(point);
        }
        i += length;
    }
    return units;
}

// The units of a text argument, and a found text back, in the content's units.
std::string Units(std::string_view text, const std::string*) { return std::string(text); }
std::u16string Units(std::string_view text, const std::u16string*) { return FromUtf8(text); }
std::string Text(std::string_view units) { return std::string(units); }
std::string Text(std::u16string_view units) { return ToUtf8(units); }

// ---- lines ----

template <class Unit>
bool IsBlank(Unit c) {
    // As the Windows reader: the C blanks and the end-of-file mark Ctrl-Z.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

template <class Unit>
bool IsLineEnd(Unit c) {
    return c == '\n' || c == '\r';
}

template <class Unit>
std::basic_string_view<Unit> Trim(std::basic_string_view<Unit> text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && IsBlank(text[first])) ++first;
    while (last > first && IsBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

template <class Unit>
bool EqualNoCase(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b) {
    if (a.size() != b.size()) return false;
    auto fold = [](Unit c) { return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// One line: its text, and its whole extent with the run of line-end
// characters after it (the Windows reader ends a line at any CR or LF and
// skips the empty lines of a run).
template <class Unit>
struct Line {
    std::basic_string_view<Unit> text;
    std::basic_string_view<Unit> whole;
};

template <class Unit>
std::vector<Line<Unit>> SplitLines(std::basic_string_view<Unit> content) {
    std::vector<Line<Unit>> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = start;
        while (end < content.size() && !IsLineEnd(content[end])) ++end;
        std::size_t stop = end;
        while (stop < content.size() && IsLineEnd(content[stop])) ++stop;
        lines.push_back({content.substr(start, end - start), content.substr(start, stop - start)});
        start = stop;
    }
    return lines;
}

enum class LineKind { Blank, Section, Key };

template <class Unit>
struct ParsedLine {
    LineKind kind = LineKind::Blank;
    std::basic_string_view<Unit> name;   // section name or key
    std::basic_string_view<Unit> value;  // value of a key
    bool hasValue = false;               // the key line has a "="
};

// The Windows reader's rules: a trimmed line that starts with "[" and holds a
// "]" is a header naming what lies between the "[" and the last "]"; any
// other non-blank line is a key, up to its first "=" (or the whole line, with
// no value, when there is none). ";" starts no comment: such a line is a key
// whose name starts with ";", which no lookup of ours matches.
template <class Unit>
ParsedLine<Unit> Parse(std::basic_string_view<Unit> text) {
    const std::basic_string_view<Unit> line = Trim(text);
    ParsedLine<Unit> parsed;
    if (line.empty()) return parsed;
    if (line.front() == '[') {
        const std::size_t close = line.find_last_of(static_cast<Unit>(']'));
        if (close != std::basic_string_view<Unit>::npos) {
            parsed.kind = LineKind::Section;
            parsed.name = Trim(line.substr(1, close - 1));
            return parsed;
        }
    }
    parsed.kind = LineKind::Key;
    const std::size_t equals = line.find(static_cast<Unit>('='));
    if (equals == std::basic_string_view<Unit>::npos) {
        parsed.name = line;
        return parsed;
    }
    parsed.name = Trim(line.substr(0, equals));
    parsed.value = Trim(line.substr(equals + 1));
    parsed.hasValue = true;
    return parsed;
}

template <class Unit>
std::basic_string_view<Unit> Unquote(std::basic_string_view<Unit> value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The lines of one section: after its header (kNone for the lines before
// the first header, which an empty name selects) up to the next header.
struct Span {
    std::size_t header = kNone;
    std::size_t first = 0;
    std::size_t end = 0;
    bool found = false;
};

template <class Unit>
Span FindSection(const std::vector<Line<Unit>>& lines, std::basic_string_view<Unit> section) {
    Span span;
    std::size_t i = 0;
    if (!section.empty()) {
        for (; i < lines.size(); ++i) {
            const ParsedLine<Unit> parsed = Parse(lines[i].text);
            if (parsed.kind == LineKind::Section && EqualNoCase(parsed.name, section)) break;
        }
        if (i == lines.size()) return span;
        span.header = i++;
    }
    span.first = i;
    while (i < lines.size() && Parse(lines[i].text).kind != LineKind::Section) ++i;
    span.end = i;
    span.found = true;
    return span;
}

template <class Unit>
std::size_t FindKey(const std::vector<Line<Unit>>& lines, const Span& span, std::basic_string_view<Unit> key) {
    for (std::size_t i = span.first; i < span.end; ++i) {
        const ParsedLine<Unit> parsed = Parse(lines[i].text);
        if (parsed.kind == LineKind::Key && EqualNoCase(parsed.name, key)) return i;
    }
    return kNone;
}

template <class Unit>
std::optional<std::string> FindIn(std::basic_string_view<Unit> content, std::string_view section,
                                  std::string_view key) {
    using String = std::basic_string<Unit>;
    const String sectionUnits = Units(section, static_cast<const String*>(nullptr));
    const String keyUnits = Units(key, static_cast<const String*>(nullptr));
    const auto lines = SplitLines(content);
    const Span span = FindSection(lines, Trim(std::basic_string_view<Unit>(sectionUnits)));
    if (!span.found) return std::nullopt;
    const std::size_t at = FindKey(lines, span, Trim(std::basic_string_view<Unit>(keyUnits)));
    if (at == kNone) return std::nullopt;
    const ParsedLine<Unit> parsed = Parse(lines[at].text);
    if (!parsed.hasValue) return std::nullopt;  // a key without "=" reads as missing
    return Text(Unquote(parsed.value));
}

template <class Unit>
std::basic_string<Unit> SetIn(std::basic_string_view<Unit> content, std::string_view section,
                              const KeyValue* values, std::size_t count) {
    using String = std::basic_string<Unit>;
    using View = std::basic_string_view<Unit>;
    const auto units = [](std::string_view text) { return Units(text, static_cast<const String*>(nullptr)); };
    const auto lines = SplitLines(content);

    // New lines end as the file's first line does; "\n" in a new file.
    String lineEnd(1, static_cast<Unit>('\n'));
    for (const auto& line : lines) {
        if (line.whole.size() == line.text.size()) continue;
        const Unit first = line.whole[line.text.size()];
        const bool pair = line.whole.size() > line.text.size() + 1 && line.whole[line.text.size() + 1] == '\n';
        if (first == '\r') lineEnd = pair ? String{'\r', '\n'} : String(1, static_cast<Unit>('\r'));
        break;
    }
    auto keyLine = [&](View name, std::string_view value, View end) {
        String text(name);
        text += static_cast<Unit>('=');
        text += units(Trim(value));
        text += end;
        return text;
    };

    const String sectionUnits = units(section);
    const View sectionName = Trim(View(sectionUnits));
    const Span span = FindSection(lines, sectionName);

    std::map<std::size_t, String> replaced;  // line index -> new text
    String added;                            // keys the section does not hold yet
    for (std::size_t k = 0; k < count; ++k) {
        const String keyUnits = units(values[k].key);
        const View key = Trim(View(keyUnits));
        const std::size_t at = span.found ? FindKey(lines, span, key) : kNone;
        if (at == kNone) {
            added += keyLine(key, values[k].value, lineEnd);
            continue;
        }
        // The key keeps its spelling and its line end.
        const Line<Unit>& line = lines[at];
        replaced[at] = keyLine(Parse(line.text).name, values[k].value, line.whole.substr(line.text.size()));
    }

    String result;
    auto endLine = [&] {
        if (!result.empty() && !IsLineEnd(result.back())) result += lineEnd;
    };
    if (!span.found) {
        result = String(content);
        endLine();
        result += static_cast<Unit>('[');
        result += sectionName;
        result += static_cast<Unit>(']');
        result += lineEnd;
        return result + added;
    }
    // Added keys go after the section's last non-blank line: its header, or
    // before everything for the lines before the first header.
    std::size_t lastFilled = span.header;
    for (std::size_t i = span.first; i < span.end; ++i)
        if (!Trim(lines[i].text).empty()) lastFilled = i;
    if (lastFilled == kNone) result += added;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto change = replaced.find(i);
        const String whole(change != replaced.end() ? View(change->second) : lines[i].whole);
        if (i != lastFilled || added.empty()) {
            result += whole;
            continue;
        }
        // Between the line's own line end and the empty lines after it.
        const std::size_t textEnd = whole.find_first_of(String{'\r', '\n'});
        std::size_t end = textEnd == String::npos ? whole.size() : textEnd + 1;
        if (end < whole.size() && whole[end - 1] == '\r' && whole[end] == '\n') ++end;
        result += whole.substr(0, end);
        endLine();
        result += added;
        result += whole.substr(end);
    }
    return result;
}

std::string EncodeUtf16(std::u16string_view units, bool bigEndian) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

}  // namespace

std::optional<std::string> FindValue(std::string_view content, std::string_view section, std::string_view key) {
    switch (Detect(content)) {
        case Encoding::Bytes:
            return FindIn(content, section, key);
        case Encoding::Utf8Mark:
            return FindIn(content.substr(kUtf8Mark.size()), section, key);
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            const std::u16string units = DecodeUtf16(content.substr(2), Detect(content) == Encoding::Utf16Be);
            return FindIn(std::u16string_view(units), section, key);
        }
    }
    return std::nullopt;
}

std::string SetValues(std::string_view content, std::string_view section, const KeyValue* values,
                      std::size_t count) {
    const Encoding encoding = Detect(content);
    switch (encoding) {
        case Encoding::Bytes:
            return SetIn(content, section, values, count);
        case Encoding::Utf8Mark:
            return std::string(kUtf8Mark) + SetIn(content.substr(kUtf8Mark.size()), section, values, count);
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            const bool bigEndian = encoding == Encoding::Utf16Be;
            const std::string_view body = content.substr(2);
            const std::u16string units = DecodeUtf16(body, bigEndian);
            // An odd last byte is no unit; it is kept where it was.
            const std::string_view odd = body.substr(units.size() * 2);
            return std::string(content.substr(0, 2)) +
                   EncodeUtf16(SetIn(std::u16string_view(units), section, values, count), bigEndian) +
                   std::string(odd);
        }
    }
    return std::string(content);
}

int32_t ParseLeadingInt(std::string_view text) {
    text = text.substr(0, 29);
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        const char prefix = text[i + 1];
        base = prefix == 'x' ? 16u : prefix == 'o' ? 8u : prefix == 'b' ? 2u : 10u;
        if (base != 10) i += 2;
    }
    uint32_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        const uint32_t digit = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                               : c >= 'a' && c <= 'z' ? static_cast<uint32_t>(c - 'a' + 10)
                               : c >= 'A' && c <= 'Z' ? static_cast<uint32_t>(c - 'A' + 10)
                                                      : 99u;
        if (digit >= base) break;
        magnitude = magnitude * base + digit;
    }
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

}  // namespace sondrell::platform::profile
