// How many processors this process may run on: its affinity mask (what a
// taskset, a cgroup's cpuset or a container gives it), not the machine's
// count, so threads sized by it match what can run at once. At least one.
#pragma once

namespace platform {

unsigned UsableProcessors();

}  // namespace platform
