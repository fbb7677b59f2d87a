// Every device core of the process by SANE name: one of them at a time has
// the scanner open (each session has its own core for it, and their helpers
// would otherwise drive one scanner at once), and closing it wakes the
// others (another session waiting to open it).
#pragma once

#include <memory>
#include <string>

namespace platform
{
class DeviceCore;

namespace deviceregistry
{
/// Registers `core` under its SANE name (once).
void add(const std::string& saneName, const std::shared_ptr<DeviceCore>& core);

/// Takes the scanner for `core`; false while another core has it.
bool claim(const std::string& saneName, const DeviceCore* core);

/// Gives the scanner up (when `core` has it) and tells every other living
/// core of `saneName` that it is free.
void release(const std::string& saneName, const DeviceCore* core);
} // namespace deviceregistry
} // namespace platform
