// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <string>

// Whether an HTTP Authorization header names one of users (name -> bcrypt hash) with the
// right password. The password is checked against the hash by the system's crypt (libxcrypt,
// which knows bcrypt); nothing of it is kept.
bool BasicAuthAdmits(const std::map<std::string, std::string>& users,
                     const std::string& authorization);
