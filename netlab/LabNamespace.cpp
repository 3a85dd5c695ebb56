// SPDX-License-Identifier: MIT
#include "LabNamespace.h"

#include "LabError.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs code inside a named network namespace and writes that namespace's network sysctls. setns
// moves only the calling thread, so LabInNamespace starts a worker, enters the namespace there
// through a TLabNamespaceScope and carries a failure back to the caller. LabWriteNetSysctls goes
// the same way, which leaves the caller's own namespace as it was.
int OpenNamespace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw TLabError(LabSystemError("opening " + path, errno));
    return fd;
}

void EnterNamespace(int fd, const std::string& what) {
    if (::setns(fd, CLONE_NEWNET) != 0)
        throw TLabError(LabSystemError("entering network namespace " + what, errno));
}

} // namespace

std::string LabNamespacePath(const std::string& name) { return "/run/netns/" + name; }

TLabNamespaceScope::TLabNamespaceScope(const std::string& name) {
    // Opened before setns, as this descriptor is the only way back. thread-self matters:
    // /proc/self would give the namespace of the process's main thread.
    FPrevious = OpenNamespace("/proc/thread-self/ns/net");
    const int target = OpenNamespace(LabNamespacePath(name));
    try {
        EnterNamespace(target, name);
    } catch (...) {
        ::close(target);
        ::close(FPrevious);
        throw;
    }
    ::close(target);
}

TLabNamespaceScope::~TLabNamespaceScope() {
    // Going back into a namespace we came from cannot fail for want of rights.
    ::setns(FPrevious, CLONE_NEWNET);
    ::close(FPrevious);
}

void LabInNamespace(const std::string& name, const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            TLabNamespaceScope scope(name);
            body();
        } catch (...) {
            // An exception that left the thread function would end the whole process through
            // std::terminate, so it is kept and thrown again after the join.
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

void LabWriteNetSysctls(const std::string& name, const std::vector<TLabSysctl>& settings) {
    // /proc/sys/net shows the namespace of the thread that opens it.
    LabInNamespace(name, [&] {
        for (const TLabSysctl& setting : settings) {
            const std::string path = "/proc/sys/net/" + setting.key;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                throw TLabError(LabSystemError("opening " + path + " in " + name, errno));
            const ssize_t written = ::write(fd, setting.value.data(), setting.value.size());
            // Saved at once, because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            if (written != static_cast<ssize_t>(setting.value.size()))
                throw TLabError(LabSystemError(
                    "writing " + setting.value + " to " + path + " in " + name, error));
        }
    });
}
