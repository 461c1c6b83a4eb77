// The job status reports are part of the public interface; this header is
// kept for the library's own includes.
#ifndef RUX_SERVICES_JOB_STATUS_H
#define RUX_SERVICES_JOB_STATUS_H

#include "ruxlib.h"

#endif
