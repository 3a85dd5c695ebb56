// SPDX-License-Identifier: MIT
#include "YamlFields.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

int LineOf(const YAML::Node& node) {
    return node.IsDefined() && node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
}

} // namespace

TFieldError::TFieldError(const YAML::Node& node, std::string field, const std::string& what)
    : std::runtime_error(what), FLine(LineOf(node)), FField(std::move(field)) {}

void RejectUnknownKeys(const YAML::Node& map, const std::string& field,
                       const std::vector<const char*>& known) {
    if (!map.IsMap())
        throw TFieldError(map, field, "expected a mapping");
    for (const auto& entry : map) {
        // A key that is itself a list or mapping is compared as an empty string, and so is
        // reported as unknown unless an empty name is known.
        const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
        if (std::none_of(known.begin(), known.end(), [&](const char* name) { return key == name; }))
            throw TFieldError(entry.first, field.empty() ? key : field + "." + key,
                              "unknown field");
    }
}

std::string ScalarText(const YAML::Node& node, const std::string& field) {
    // A key with nothing after it has a null value, which is not a scalar and is refused here too.
    if (!node.IsScalar())
        throw TFieldError(node, field, "expected a single value");
    return node.Scalar();
}

long long WholeNumber(const YAML::Node& node, const std::string& field, long long low,
                      long long high) {
    const std::string text = ScalarText(node, field);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so "10s" parses as 10 but ends
    // one short of the text and is refused. Empty text, a leading space or plus sign, and a number
    // too large for long long are refused as well.
    if (error != std::errc() || end != text.data() + text.size())
        throw TFieldError(node, field, "not a whole number: " + text);
    if (value < low || value > high)
        throw TFieldError(node, field,
                          "must be from " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

bool Boolean(const YAML::Node& node, const std::string& field) {
    const std::string text = ScalarText(node, field);
    if (text == "true")
        return true;
    // The comparison is exact: "True", "yes" and "1" all throw.
    if (text == "false")
        return false;
    throw TFieldError(node, field, "expected true or false: " + text);
}

std::string FileErrorLine(const std::string& path, const TFieldError& error) {
    std::ostringstream line;
    line << path << ':' << error.Line() << ": " << error.Field() << ": " << error.what();
    return line.str();
}

std::string YamlErrorLine(const std::string& path, const YAML::Exception& error) {
    // Uses msg, since what() already carries a position of its own.
    return path + ":" + std::to_string(error.mark.line + 1) + ": " + error.msg;
}

YAML::Node LoadYamlDocument(const std::string& text, const std::string& path, std::string& error) {
    try {
        // Success leaves error untouched, so the caller must pass it in empty: ReadYamlText tells
        // a failed load from an empty document, both null nodes, by error alone.
        return YAML::Load(text);
    } catch (const YAML::Exception& exception) {
        error = YamlErrorLine(path, exception);
        return YAML::Node(YAML::NodeType::Null);
    }
}

bool ReadTextFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    // An empty file sets the fail bit of content, not of file, and is read as empty text.
    content << file.rdbuf();
    if (file.bad()) {
        error = path + ": cannot be read";
        return false;
    }
    text = content.str();
    return true;
}
