// The CPUs the process may use: its affinity, but no more than its cgroup's CPU quota; the quota
// read from cgroup v1 and v2 trees laid out as the system lays them out.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "fmtio/cpus.h"
#include "tests/fixture.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path under the root, text

// The files of a cgroup tree under root.
void lay_out(const fx::TempDir& root, const Files& files) {
  for (const auto& [path, text] : files) {
    // Paths in the table must be relative: joining an absolute one would discard root and reach
    // the real system tree. Parent directories are made first because opening a file for writing
    // does not create them.
    std::filesystem::create_directories((root.path / path).parent_path());
    fx::write_file(root.file(path), text);
  }
}

// cpu_max is the quota and the period, or "max" in place of the quota when there is none. The
// group path /job is repeated below the mount, so the lookup has to join the two files.
Files v2_quota(const char* cpu_max) {
  return {{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", cpu_max}};
}

}  // namespace

TEST(Cpus, TheAffinityUpToTheCgroupQuota) {
  const struct {
    int affinity;  // CPUs
    Files cgroup;
    // The smaller of the affinity and the quota divided by the period, rounded up: 150000 / 100000
    // gives 2 of 3 CPUs, 250000 / 100000 gives 3 but is held to an affinity of 2, and half a CPU
    // still counts as 1.
    int cpus;
  } cases[] = {
      {1, v2_quota("max 100000\n"), 1},
      {2, v2_quota("max 100000\n"), 2},
      {2, {}, 2},
      {3, v2_quota("150000 100000\n"), 2},
      {2, v2_quota("250000 100000\n"), 2},
      {1, v2_quota("250000 100000\n"), 1},
      {2, v2_quota("50000 100000\n"), 1},
      {3, {{"proc/self/cgroup", "3:cpu,cpuacct:/job\n"},
           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "100000\n"},
           {"sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.affinity << " CPUs, " << testing::PrintToString(c.cgroup));
    fx::TempDir root;
    lay_out(root, c.cgroup);
    // Restored at the end of each pass, so a case of one CPU does not leave the next case only
    // that one to narrow from.
    const fx::ScopedAffinity narrow(c.affinity);
    if (!narrow.narrowed) {
      std::cout << "NOT CHECKED: an affinity of " << c.affinity << " CPUs: this process has "
                << CPU_COUNT(&narrow.saved) << "\n";
      continue;
    }
    EXPECT_EQ(fmtio::cpus_allowed(root.path.string()), c.cpus);
  }
  // The system's own quota, whatever it is, leaves one CPU of one.
  const fx::ScopedAffinity one(1);
  // Fatal, since without the narrowing the expected 1 would not follow.
  ASSERT_TRUE(one.narrowed);
  EXPECT_EQ(fmtio::cpus_allowed(), 1);
}

TEST(Cpus, CgroupQuotaOfV1AndV2) {
  const struct {
    const char* what;
    Files files;
    // 0 means that no quota applies, so it must stay distinct from a quota of one CPU.
    int cpus;
  } cases[] = {
      {"v2: a quota, rounded up", v2_quota("150000 100000\n"), 2},
      {"v2: no quota", v2_quota("max 100000\n"), 0},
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
    lay_out(root, c.files);
    // The affinity plays no part here, so 300000 / 100000 gives 3 even on a machine with fewer
    // CPUs.
    EXPECT_EQ(fmtio::cgroup_cpus(root.path.string()), c.cpus);
  }
}
