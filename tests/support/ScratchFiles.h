// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

// Files and folders for tests that read and write real files.

// A folder of its own under the temporary directory, searchable by everyone so that an
// unprivileged file-system identity (UnprivilegedFiles) can be tried against it; removed with
// everything in it, whatever modes the test left behind.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

private:
    std::filesystem::path FPath;
};

// Root may write anywhere. While this lives, the calling thread's file accesses are checked
// as the user "nobody", so read-only files and folders refuse writes as they do for an
// ordinary user. Does nothing when the process is not root.
class UnprivilegedFiles {
public:
    UnprivilegedFiles();
    ~UnprivilegedFiles();
    UnprivilegedFiles(const UnprivilegedFiles&) = delete;
    UnprivilegedFiles& operator=(const UnprivilegedFiles&) = delete;

    // Whether accesses are now made without root's privileges.
    bool Active() const { return FActive; }

private:
    bool FWasRoot = false;
    bool FActive = false;
};

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const std::string& text);
std::size_t FileCount(const std::filesystem::path& folder);
