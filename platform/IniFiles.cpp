// SPDX-License-Identifier: MIT
#include "IniFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------------------
// Text rules

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

enum class LineKind { Other, Section, Key };

// One line of the file: where it starts, its length without the line break, and what it is.
struct IniLine {
    std::size_t begin = 0;
    std::size_t contentEnd = 0; // before "\r\n" or "\n"
    std::size_t end = 0;        // after the line break, if any
    LineKind kind = LineKind::Other;
    std::string_view name;      // section or key name, blanks dropped
    std::size_t valueBegin = 0; // for a key: just after the first "="
};

IniLine ParseLine(std::string_view text, std::size_t begin) {
    IniLine line;
    line.begin = begin;
    const std::size_t newline = text.find('\n', begin);
    line.end = newline == std::string_view::npos ? text.size() : newline + 1;
    line.contentEnd = newline == std::string_view::npos ? text.size() : newline;
    if (line.contentEnd > begin && text[line.contentEnd - 1] == '\r')
        --line.contentEnd;

    const std::string_view content = text.substr(begin, line.contentEnd - begin);
    const std::string_view body = TrimBlanks(content);
    if (body.empty() || body.front() == ';' || body.front() == '#')
        return line; // blank or comment
    if (body.front() == '[') {
        const std::size_t close = body.find(']');
        line.kind = LineKind::Section;
        line.name =
            TrimBlanks(body.substr(1, close == std::string_view::npos ? body.npos : close - 1));
        return line;
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return line;
    line.kind = LineKind::Key;
    line.name = TrimBlanks(content.substr(0, equals));
    line.valueBegin = begin + equals + 1;
    return line;
}

std::vector<IniLine> ParseLines(std::string_view text) {
    std::vector<IniLine> lines;
    for (std::size_t pos = 0; pos < text.size();) {
        lines.push_back(ParseLine(text, pos));
        pos = lines.back().end;
    }
    return lines;
}

// Where a section's lines lie: its header line and the first line after its last line.
struct SectionRange {
    std::size_t header;
    std::size_t end;
};

// The first section of that name: duplicates later in the file are not consulted.
std::optional<SectionRange> FindSection(const std::vector<IniLine>& lines,
                                        std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section || !SameName(lines[i].name, section))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != LineKind::Section)
            ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<IniLine>& lines, SectionRange range,
                                   std::string_view key) {
    for (std::size_t i = range.header + 1; i < range.end; ++i)
        if (lines[i].kind == LineKind::Key && SameName(lines[i].name, key))
            return i;
    return std::nullopt;
}

std::string_view CutToReadLimit(std::string_view value) {
    if (value.size() <= kIniMaxValueLength)
        return value;
    std::size_t cut = kIniMaxValueLength;
    // Step back over at most three continuation bytes to the lead byte of a UTF-8 sequence
    // that the limit would split; text that is not UTF-8 is cut at the limit.
    std::size_t back = cut;
    while (back > cut - 3 && (static_cast<unsigned char>(value[back]) & 0xC0) == 0x80)
        --back;
    if (back != cut && static_cast<unsigned char>(value[back]) >= 0xC0)
        cut = back;
    return value.substr(0, cut);
}

std::string_view LineBreakOf(std::string_view text) {
    const std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r')
        return "\r\n";
    if (newline == std::string_view::npos && !text.empty() && text.back() == '\r')
        return "\r\n";
    return "\n";
}

std::string OneLine(std::string_view value) {
    std::string line(value);
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

// What ends the last line of text so that more lines can follow: nothing when it already
// ends in a line break; a final carriage return becomes CR LF.
std::string_view LineBreakToAppend(std::string_view text, std::string_view lineBreak) {
    if (text.empty() || text.back() == '\n')
        return "";
    return text.back() == '\r' ? "\n" : lineBreak;
}

// ---------------------------------------------------------------------------------------
// File access

enum class LoadStatus { Loaded, Missing, Unreadable };

// A FIFO or a device at the settings path would block or never end: only regular files are
// read.
LoadStatus LoadFile(const std::string& path, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unreadable;
    struct stat info {};
    LoadStatus status = LoadStatus::Loaded;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        status = LoadStatus::Unreadable;
    } else {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                status = LoadStatus::Unreadable;
                break;
            }
        }
    }
    ::close(fd);
    return status;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A symbolic link (a settings file kept with a user's other configuration) stays a link: the
// file it points to is the one replaced.
std::string ResolveLink(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

int CreateUniqueTemporary(const std::string& target, std::string& tempPath) {
    static std::atomic<unsigned> counter{0};
    const std::string directory = DirectoryOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = directory + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1));
        // 0666 less the umask, like any new file; an existing file's mode is copied below.
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes text into a new file beside target and renames it over target. Returns false with
// nothing changed when that fails; tempRefused tells that the folder takes no new file.
bool ReplaceAtomically(const std::string& target, const struct stat* existing,
                       std::string_view text, bool& tempRefused) {
    tempRefused = false;
    std::string tempPath;
    const int fd = CreateUniqueTemporary(target, tempPath);
    if (fd < 0) {
        tempRefused = errno == EACCES || errno == EPERM || errno == EROFS;
        return false;
    }
    bool ok = true;
    if (existing != nullptr) {
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
        // Keeps the owner when root saves a user's file; refused for others, harmlessly.
        [[maybe_unused]] const int chownResult = ::fchown(fd, existing->st_uid, existing->st_gid);
    }
    ok = ok && WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    // Makes the rename itself durable; a failure here leaves a complete file either way.
    const int dirFd = ::open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// For a writable file in a folder that takes no new files: rewritten where it stands.
bool RewriteInPlace(const std::string& target, std::string_view text) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
              ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace

std::optional<std::string> IniFindValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
    const std::vector<IniLine> lines = ParseLines(text);
    const std::optional<SectionRange> range = FindSection(lines, section);
    if (!range)
        return std::nullopt;
    const std::optional<std::size_t> index = FindKey(lines, *range, key);
    if (!index)
        return std::nullopt;
    const IniLine& line = lines[*index];
    std::string_view value =
        TrimBlanks(text.substr(line.valueBegin, line.contentEnd - line.valueBegin));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(CutToReadLimit(value));
}

std::string IniSetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
    if (!IniValidName(section) || !IniValidName(key))
        throw std::invalid_argument("invalid private-profile section or key name");
    const std::string_view lineBreak = LineBreakOf(text);
    const std::string keyLine = std::string(key) + "=" + OneLine(value);
    const std::vector<IniLine> lines = ParseLines(text);
    std::string result;

    const std::optional<SectionRange> range = FindSection(lines, section);
    if (!range) {
        result = text;
        if (!result.empty()) {
            result += LineBreakToAppend(text, lineBreak);
            // A blank line between sections, unless the file already ends with one.
            if (!lines.empty() && lines.back().contentEnd > lines.back().begin)
                result += lineBreak;
        }
        result += "[" + std::string(section) + "]";
        result += lineBreak;
        result += keyLine;
        result += lineBreak;
        return result;
    }

    if (const std::optional<std::size_t> index = FindKey(lines, *range, key)) {
        // In place: the key as spelt in the file and its line break stay.
        const IniLine& line = lines[*index];
        result.append(text.substr(0, line.valueBegin));
        result.append(OneLine(value));
        result.append(text.substr(line.contentEnd));
        return result;
    }

    std::size_t after = range->header;
    for (std::size_t i = range->header + 1; i < range->end; ++i)
        if (lines[i].kind == LineKind::Key)
            after = i;
    const IniLine& anchor = lines[after];
    result.append(text.substr(0, anchor.end));
    result += LineBreakToAppend(result, lineBreak);
    result += keyLine;
    result += lineBreak;
    result.append(text.substr(anchor.end));
    return result;
}

bool IniValidName(std::string_view name) {
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back()))
        return false;
    return name.find_first_of("\r\n=[]") == std::string_view::npos && name.front() != ';' &&
           name.front() != '#';
}

std::int32_t IniParseInteger(std::string_view text, std::int32_t defaultValue) {
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::string_view rest = text.substr(pos);

    std::size_t digitsAt = 0;
    bool hex = false;
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
        hex = true;
        digitsAt = 1;
    } else if (rest.starts_with("0x") || rest.starts_with("0X")) {
        hex = true;
        digitsAt = 2;
    }
    const std::string_view digits = rest.substr(digitsAt);
    if (digits.empty())
        return defaultValue;

    if (hex) {
        if (digits.size() > 8)
            return defaultValue;
        std::uint32_t pattern = 0;
        for (const char c : digits) {
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return defaultValue;
            pattern = (pattern << 4) | digit;
        }
        // The sign applies to the 32-bit pattern, wrapping like the machine's negation.
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }

    std::int64_t magnitude = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return defaultValue;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::int64_t{INT32_MAX} + 1)
            return defaultValue;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return defaultValue;
    return static_cast<std::int32_t>(value);
}

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
    std::string text;
    if (LoadFile(FFileName, text) != LoadStatus::Loaded)
        return defaultValue;
    return IniFindValue(text, section, key).value_or(defaultValue);
}

std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t defaultValue) const {
    std::string text;
    if (LoadFile(FFileName, text) != LoadStatus::Loaded)
        return defaultValue;
    const std::optional<std::string> value = IniFindValue(text, section, key);
    return value ? IniParseInteger(*value, defaultValue) : defaultValue;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string target = ResolveLink(FFileName);
    const auto fail = [this] { throw EIniFileException("Unable to write to " + FFileName); };

    std::string text;
    const LoadStatus status = LoadFile(target, text);
    if (status == LoadStatus::Unreadable)
        fail();
    struct stat existing {};
    const bool exists = status == LoadStatus::Loaded && ::stat(target.c_str(), &existing) == 0;
    if (exists) {
        // A read-only file stays unchanged, although its folder would take a replacement.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            fail();
        ::close(fd);
    }

    const std::string updated = IniSetValue(text, section, key, value);
    bool tempRefused = false;
    if (ReplaceAtomically(target, exists ? &existing : nullptr, updated, tempRefused))
        return;
    if (!(exists && tempRefused && RewriteInPlace(target, updated)))
        fail();
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}
