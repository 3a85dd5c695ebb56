// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

// A lab that cannot be built or driven: the message says which step failed and why.
class TLabError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "what: strerror(errno)" for the errno of the failed call.
std::string LabSystemError(const std::string& what, int errorNumber);
