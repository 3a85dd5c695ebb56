// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>

// Closes the descriptors that a received message's control data carries (SCM_RIGHTS) and
// returns how many there were: a channel that must never pass one drops any that come, and
// its tests count them.
int CloseCarriedDescriptors(std::span<const std::uint8_t> control);
