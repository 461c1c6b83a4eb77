#include "services/job_status.h"

extern "C" int rux_err_prog(void) {
  // No controller protocol yet: nothing is configured, so nothing is sent.
  return 1;
}
