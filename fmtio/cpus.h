// The CPUs this process may use: the CPUs of its affinity (the online CPUs where that cannot be
// told), but no more than the CPU quota of its cgroup where one is set, and at least one. A file
// of the quota that cannot be read sets no quota. The affinity is read at every call; the quota
// under root as cgroup_cpus reads it, the system's own ("") once, at the first call.
#pragma once

#include <string_view>

namespace fmtio {

int cpus_allowed(std::string_view root = "");

// The CPU quota of the process's cgroup, in CPUs rounded up (0 for none): cpu.max of cgroup v2,
// or cpu.cfs_quota_us over cpu.cfs_period_us of the cpu controller of v1. In a container the
// cgroup's path may not show under the mount, so its root is tried too. The files are read under
// root ("" for the system's own /proc and /sys).
int cgroup_cpus(std::string_view root = "");

}  // namespace fmtio
