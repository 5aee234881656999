#include "fmtio/cpus.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string>

#include "fmtio/retry.h"

namespace fmtio {

namespace {

// The start of a small file, as much as text holds, read in one call (as the files of /proc and
// /sys are meant to be read); "" when it cannot be read.
std::string_view file_start(const std::string& path, std::span<char> text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = retry_interrupted([&] { return read(fd, text.data(), text.size()); });
  close(fd);
  if (n <= 0) return {};
  return {text.data(), static_cast<std::size_t>(n)};
}

// The first line of a small file, or "" when it cannot be read.
std::string first_line(const std::string& path) {
  std::array<char, 4096> text;
  const std::string_view all = file_start(path, text);
  return std::string(all.substr(0, all.find('\n')));
}

// CPUs granted by a quota over a period, rounded up; 0 for no quota.
int quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<int>(std::min<long long>((quota + period - 1) / period, 1 << 20));
}

}  // namespace

int cgroup_cpus(std::string_view root) {
  const std::string under(root);
  std::array<char, 8192> text;
  std::string_view lines = file_start(under + "/proc/self/cgroup", text);
  while (!lines.empty()) {
    const std::string_view line = lines.substr(0, lines.find('\n'));
    lines.remove_prefix(std::min(lines.size(), line.size() + 1));
    const std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) continue;
    const std::string controllers(line.substr(c1 + 1, c2 - c1 - 1));
    const std::string path(line.substr(c2 + 1));
    for (const std::string& dir : {path, std::string()}) {
      if (controllers.empty()) {  // v2: "max 100000" or "QUOTA PERIOD"
        const std::string max = first_line(under + "/sys/fs/cgroup" + dir + "/cpu.max");
        if (max.empty()) continue;
        return quota_cpus(std::atoll(max.c_str()), std::atoll(max.c_str() + max.find(' ') + 1));
      }
      if (("," + controllers + ",").find(",cpu,") == std::string::npos) break;
      for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        const std::string quota = first_line(under + mount + dir + "/cpu.cfs_quota_us");
        const std::string period = first_line(under + mount + dir + "/cpu.cfs_period_us");
        if (!quota.empty() && !period.empty())
          return quota_cpus(std::atoll(quota.c_str()), std::atoll(period.c_str()));
      }
    }
  }
  return 0;
}

int cpus_allowed(std::string_view root) {
  // The system's quota is read at the first call only: every pass asks for the count, and for a
  // small image reading the cgroup files costs more than the pass. The affinity is asked each time.
  static const int system_quota = cgroup_cpus();
  const int quota = root.empty() ? system_quota : cgroup_cpus(root);
  int n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) n = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  if (quota > 0) n = std::min(n, quota);
  return std::max(n, 1);
}

}  // namespace fmtio
