// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

// Writes a report's pieces to out until a write fails; then keeps the failure's errno.
class TReportOutput {
public:
    explicit TReportOutput(std::ostream& out) : FOut(out) {}

    // False once a write has failed.
    bool Write(const std::string& text) {
        if (FError != 0)
            return false;
        if (text.empty())
            return true;
        errno = 0;
        FOut << text << std::flush;
        if (!FOut)
            FError = errno != 0 ? errno : EIO;
        return FError == 0;
    }
    int Error() const { return FError; }
    // Tells errors why the report is incomplete; a reader that went away (EPIPE) wants
    // nothing more, not even a message.
    void TellFailure(std::ostream& errors) const {
        if (FError != 0 && FError != EPIPE)
            errors << "hopwarden-trace: cannot write the report: " << std::strerror(FError)
                   << std::endl;
    }

private:
    std::ostream& FOut;
    int FError = 0;
};
