#include "common/platform/thread.h"

#include <sched.h>

namespace gd {

void run_when_idle() {
  // SCHED_IDLE applies to the calling thread alone when given pid 0; a refusal leaves the
  // thread as it was, which is only slower for others.
  const sched_param param{};
  (void)sched_setscheduler(0, SCHED_IDLE, &param);
}

}  // namespace gd
