// Every device core of the process by SANE name, so that closing one can wake
// the others of the same scanner (another session waiting to open it).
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

/// Tells every other living core of `saneName` that `closer` let the scanner go.
void notifyFreed(const std::string& saneName, const DeviceCore* closer);
} // namespace deviceregistry
} // namespace platform
