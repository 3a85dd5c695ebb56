// SPDX-License-Identifier: MIT
#include "ScratchFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives tests real folders and files, and a file-system identity without root's rights. The two
// classes undo their work in their destructors: ScratchDir restores owner access before it
// deletes, and UnprivilegedFiles switches back only if it started as root.
constexpr uid_t kNobody = 65534;

void MakeRemovable(const fs::path& folder) {
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Each folder gains its owner bits while it is the current entry, before increment opens it to
    // descend. Links are passed over because permissions follows them and would change a folder
    // elsewhere.
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

} // namespace

ScratchDir::ScratchDir() {
    // mkdtemp replaces the X's in place, so it needs a writable string, which then holds the real
    // path.
    std::string pattern = (fs::temp_directory_path() / "hopwarden-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a scratch folder");
    FPath = pattern;
    ::chmod(FPath.c_str(), 0755);
}

ScratchDir::~ScratchDir() {
    MakeRemovable(FPath);
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
}

UnprivilegedFiles::UnprivilegedFiles() : FWasRoot(::geteuid() == 0) {
    if (!FWasRoot) {
        // An ordinary user is already held to the file modes, so there is nothing to switch and
        // Active() is true.
        FActive = true;
        return;
    }
    ::setfsuid(kNobody);
    ::setfsgid(kNobody);
    // setfsuid answers with the previous identity: asking again tells whether it took.
    FActive = static_cast<uid_t>(::setfsuid(kNobody)) == kNobody;
}

UnprivilegedFiles::~UnprivilegedFiles() {
    if (FWasRoot) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
}

std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWholeFile(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t FileCount(const fs::path& folder) {
    std::size_t count = 0;
    // Counts direct entries only, subfolders included, without descending into them.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++count;
    return count;
}
