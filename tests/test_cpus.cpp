// The CPUs the process may use: its affinity, but no more than its cgroup's CPU quota; the quota
// read from cgroup v1 and v2 trees laid out as the system lays them out.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fmtio/cpus.h"
#include "tests/fixture.h"

namespace {

// The affinity of the calling thread as it was when the scope began, set again on every way out
// of it, a failed assertion included.
struct AffinityKept {
  AffinityKept() { kept = sched_getaffinity(0, sizeof saved, &saved) == 0; }
  ~AffinityKept() {
    if (kept) static_cast<void>(sched_setaffinity(0, sizeof saved, &saved));
  }
  AffinityKept(const AffinityKept&) = delete;
  AffinityKept& operator=(const AffinityKept&) = delete;
  cpu_set_t saved;
  bool kept;
};

}  // namespace

TEST(Cpus, TheAffinityUpToTheCgroupQuota) {
  const AffinityKept affinity;
  ASSERT_TRUE(affinity.kept);
  const int quota = fmtio::cgroup_cpus();
  const auto expected = [quota](int cpus) { return quota > 0 ? std::min(cpus, quota) : cpus; };
  const int all = CPU_COUNT(&affinity.saved);
  EXPECT_EQ(fmtio::cpus_allowed(), expected(all));
  if (all < 2) GTEST_SKIP() << "one CPU only: no affinity narrower than the process's own";
  for (int cpus : {1, 2}) {
    SCOPED_TRACE(cpus);
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
      if (CPU_ISSET(cpu, &affinity.saved)) {
        CPU_SET(cpu, &few);
        ++taken;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof few, &few), 0);
    EXPECT_EQ(fmtio::cpus_allowed(), expected(cpus));
  }
}

TEST(Cpus, CgroupQuotaOfV1AndV2) {
  using Files = std::vector<std::pair<std::string, std::string>>;  // path under the root, text
  const struct {
    const char* what;
    Files files;
    int cpus;
  } cases[] = {
      {"v2: a quota, rounded up", {{"proc/self/cgroup", "0::/job\n"},
                                   {"sys/fs/cgroup/job/cpu.max", "150000 100000\n"}}, 2},
      {"v2: no quota", {{"proc/self/cgroup", "0::/job\n"},
                        {"sys/fs/cgroup/job/cpu.max", "max 100000\n"}}, 0},
      {"v2: the cgroup's path is not under the mount (a container)",
       {{"proc/self/cgroup", "0::/outside\n"}, {"sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 1},
      {"v1: the cpu controller among others, after other controllers",
       {{"proc/self/cgroup", "4:memory:/job\n3:cpu,cpuacct:/job\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 3},
      {"v1: no quota (-1), under the cpu mount",
       {{"proc/self/cgroup", "1:cpu:/\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}}, 0},
      {"v1: no cpu controller", {{"proc/self/cgroup", "4:memory:/job\n"},
                                 {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000\n"},
                                 {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}}, 0},
      {"no quota files", {{"proc/self/cgroup", "0::/job\n1:cpu:/job\n"}}, 0},
      {"no cgroup file", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir root;
    for (const auto& [path, text] : c.files) {
      std::filesystem::create_directories((root.path / path).parent_path());
      fx::write_file(root.file(path), text);
    }
    EXPECT_EQ(fmtio::cgroup_cpus(root.path.string()), c.cpus);
  }
}
