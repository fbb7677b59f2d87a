// The SANE backends discovery asks, and private configurations that make a
// discovery helper load only some of them.
//
// SANE's dll backend reads dll.conf (and the files of dll.d) from the first
// folder of its search path that has them: SANE_CONFIG_DIR, and the default
// folders after it when the variable is unset or ends with a colon. A
// helper whose search path starts with a folder of ours that holds a
// dll.conf naming a few backends and an empty dll.d loads only those; every
// other file (test.conf, ...) is still found where it was. The net backend
// asks every host of the first net.conf along the path (and of
// SANE_NET_HOSTS): our folder's net.conf names the hosts a helper asks.
#pragma once

#include <string>
#include <vector>

namespace platform
{
namespace sanebackends
{
/// The backends SANE loads for this process's environment, in dll.conf's
/// order and then dll.d's, each once.
std::vector<std::string> configured();

/// The name SANE's network backend has in dll.conf.
extern const char* const kNetBackend;

/// What the net backend reads for this process's environment.
struct NetConfiguration
{
    /// net.conf's lines that set an option ("connect_timeout = 3").
    std::vector<std::string> options;
    /// The hosts of net.conf, then those of SANE_NET_HOSTS, each once.
    std::vector<std::string> hosts;
};
NetConfiguration netConfiguration();

/// The host of a device the net backend names ("net:<host>:<device>"; an
/// IPv6 host in brackets), or "" for another name.
std::string netHostOf(const std::string& saneName);

/// A SANE_CONFIG_DIR value that finds `folder` first and then whatever this
/// process's environment finds.
std::string searchPathWith(const std::string& folder);

/// Writes into `folder` (made if need be) a dll.conf naming `backends` and
/// an empty dll.d, and, when they include the net backend, a net.conf with
/// `net`'s options and hosts; false when it cannot.
bool writeOnlyThese(const std::string& folder, const std::vector<std::string>& backends,
                    const NetConfiguration& net = NetConfiguration());
} // namespace sanebackends
} // namespace platform
