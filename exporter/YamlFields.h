// SPDX-License-Identifier: MIT
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Reading YAML files strictly, the way Prometheus's exporters do: an unknown key or a value
// of the wrong kind is an error that names the file's line and the field's path.

// What is wrong with one field, and where.
class TFieldError : public std::runtime_error {
public:
    TFieldError(const YAML::Node& node, std::string field, const std::string& what);
    int Line() const { return FLine; }
    const std::string& Field() const { return FField; }

private:
    int FLine;
    std::string FField;
};

// Throws TFieldError for a key of map that is not among known; map must be a mapping.
void RejectUnknownKeys(const YAML::Node& map, const std::string& field,
                       const std::vector<const char*>& known);
// The node's text (a scalar), or TFieldError.
std::string ScalarText(const YAML::Node& node, const std::string& field);
// The node as a whole number within [low, high], or TFieldError.
long long WholeNumber(const YAML::Node& node, const std::string& field, long long low,
                      long long high);
bool Boolean(const YAML::Node& node, const std::string& field);
// The file's text: "FILE:LINE: FIELD: what" for a field error, "FILE:LINE: what" for a
// YAML syntax error, "FILE: what" when the file cannot be read.
std::string FileErrorLine(const std::string& path, const TFieldError& error);

// Loads text, turning a YAML syntax error into a one-line message through error; the
// document's root, or a null node with error set.
YAML::Node LoadYamlDocument(const std::string& text, const std::string& path, std::string& error);
// "FILE:LINE: what" for an error of yaml-cpp's own.
std::string YamlErrorLine(const std::string& path, const YAML::Exception& error);

// The file's text, or none with error set ("FILE: why").
bool ReadTextFile(const std::string& path, std::string& text, std::string& error);

// What read makes of the document in text (the file path), read throwing TFieldError for a
// mistake in it; none with error set to the one line that names the mistake.
template <class TRead>
auto ReadYamlText(const std::string& text, const std::string& path, TRead read, std::string& error)
    -> std::optional<decltype(read(YAML::Node()))> {
    const YAML::Node root = LoadYamlDocument(text, path, error);
    if (!error.empty())
        return std::nullopt;
    try {
        return read(root);
    } catch (const TFieldError& mistake) {
        error = FileErrorLine(path, mistake);
    } catch (const YAML::Exception& mistake) {
        error = YamlErrorLine(path, mistake);
    }
    return std::nullopt;
}

// The same for the file at path, or none with error set ("FILE: why" when it cannot be read).
template <class TRead>
auto ReadYamlFile(const std::string& path, TRead read, std::string& error)
    -> std::optional<decltype(read(YAML::Node()))> {
    std::string text;
    if (!ReadTextFile(path, text, error))
        return std::nullopt;
    return ReadYamlText(text, path, read, error);
}
