// SPDX-License-Identifier: MIT
#include "ExporterCommandLine.h"

// Holds the help text and turns the arguments into a TExporterCommand in one pass from left to
// right. Flags are matched first, then a small table pairs each option that takes a value with the
// member it fills. The first bad argument ends the pass with an error; whether a configuration
// file was given is checked only after all of them are read.
const char* const kExporterHelpText =
    "Usage: hopwarden-exporter --config FILE [--listen ADDRESS:PORT] [--web-config FILE]\n"
    "\n"
    "Watches the paths to the targets of FILE (YAML) hop by hop and serves what it measures\n"
    "to Prometheus on /metrics.\n"
    "\n"
    "  --config FILE          the targets to watch; SIGHUP or POST /-/reload reads it again\n"
    "  --listen ADDRESS:PORT  where to serve (default 127.0.0.1:9474; IPv6 as [::1]:9474)\n"
    "  --web-config FILE      TLS certificate and key, basic-auth users (bcrypt hashes)\n"
    "  --help                 show this text\n"
    "  --version              show the version\n";

TExporterCommandParse ParseExporterCommandLine(const std::vector<std::string>& arguments) {
    TExporterCommandParse parse;
    TExporterCommand& command = parse.command;
    const struct {
        const char* name;
        std::string TExporterCommand::*field;
    } valued[] = {{"--config", &TExporterCommand::configFile},
                  {"--listen", &TExporterCommand::listen},
                  {"--web-config", &TExporterCommand::webConfigFile}};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            command.help = true;
            continue;
        }
        if (argument == "--version") {
            command.version = true;
            continue;
        }
        bool known = false;
        for (const auto& option : valued) {
            const std::string name = option.name;
            if (argument == name) {
                if (i + 1 == arguments.size()) {
                    parse.error = name + " needs a value";
                    return parse;
                }
                // The reference argument stays on the option itself while i moves on to the value,
                // so the rest of the table is still compared with the option's name. A repeated
                // option overwrites the earlier value.
                command.*option.field = arguments[++i];
                known = true;
            } else if (argument.starts_with(name + "=")) {
                // For --listen=[::1]:9474 the name has 8 characters, so the value starts at 9,
                // just past the equals sign.
                command.*option.field = argument.substr(name.size() + 1);
                known = true;
            }
        }
        if (!known) {
            parse.error = "unknown argument: " + argument;
            return parse;
        }
    }
    // An empty value, as in --config=, counts as missing too.
    if (command.configFile.empty() && !command.help && !command.version)
        parse.error = "--config FILE is required";
    return parse;
}
