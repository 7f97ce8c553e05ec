// How many CPUs the process may use: the scan's default thread count.
#pragma once

#include <string>

// The CPUs this process may run on: its CPU affinity, held to a CPU quota
// of its control group when one is set; at least 1. On a shared machine or
// in a cluster allocation this is the share the run was given, not the
// machine's core count.
int UsableCpus();

// The CPU quota, in whole CPUs rounded up, of the control group described
// by `membership` (the text of /proc/self/cgroup) under the mount folder
// `root` (normally /sys/fs/cgroup); 0 when no quota is set or none can be
// read. Both layouts are understood: cpu.max, and cpu.cfs_quota_us with
// cpu.cfs_period_us.
int QuotaCpus(const std::string& membership, const std::string& root);
