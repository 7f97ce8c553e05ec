#include "vendalor/cpus.h"

#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whole CPUs of a quota of `quota` microseconds per `period`, rounded up;
// 0 for no quota.
int CpusOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return cpus > 1 << 20 ? 1 << 20 : static_cast<int>(cpus);
}

// The tightest quota on the way from `group` up to the root of the mount:
// a quota set on an enclosing group limits every group inside it.
int TightestQuota(const std::string& mount, std::string group, bool unified) {
  int best = 0;
  while (true) {
    const std::string dir = mount + (group == "/" ? "" : group);
    int cpus = 0;
    if (unified) {
      std::istringstream fields(FirstLine(dir + "/cpu.max"));
      std::string quota;
      long long period = 0;
      if (fields >> quota >> period && quota != "max") cpus = CpusOf(std::atoll(quota.c_str()), period);
    } else {
      const std::string quota = FirstLine(dir + "/cpu.cfs_quota_us"), period = FirstLine(dir + "/cpu.cfs_period_us");
      if (!quota.empty() && !period.empty()) cpus = CpusOf(std::atoll(quota.c_str()), std::atoll(period.c_str()));
    }
    if (cpus > 0 && (best == 0 || cpus < best)) best = cpus;
    if (group.empty() || group == "/") break;
    const std::size_t slash = group.find_last_of('/');
    group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
  }
  return best;
}

}  // namespace

int QuotaCpus(const std::string& membership, const std::string& root) {
  std::istringstream lines(membership);
  std::string line;
  int best = 0;
  auto take = [&best](int cpus) {
    if (cpus > 0 && (best == 0 || cpus < best)) best = cpus;
  };
  while (std::getline(lines, line)) {
    // "hierarchy:controllers:path"; the unified hierarchy has no controllers.
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (controllers.empty()) {
      take(TightestQuota(root, group, true));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    // The controller is mounted under its own name or under the joined
    // names; inside a container the group's folder is the mount itself.
    for (const std::string& mount : {root + "/" + controllers, root + "/cpu"}) {
      take(TightestQuota(mount, group, false));
      take(TightestQuota(mount, "/", false));
    }
  }
  return best;
}

int UsableCpus() {
  int cpus = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  std::ifstream in("/proc/self/cgroup");
  std::stringstream membership;
  membership << in.rdbuf();
  const int quota = QuotaCpus(membership.str(), "/sys/fs/cgroup");
  if (quota > 0 && quota < cpus) cpus = quota;
  return cpus < 1 ? 1 : cpus;
}
