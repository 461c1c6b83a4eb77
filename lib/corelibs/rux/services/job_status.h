// Job status reports to a controller (internal until the controller
// protocol lands; the public prototypes will move to ruxlib.h then).
#ifndef RUX_SERVICES_JOB_STATUS_H
#define RUX_SERVICES_JOB_STATUS_H

extern "C" {
// Sends the "error" status when the job was started by a controller; never
// ends the process and gives up silently on failure.  Returns 0 on success.
int rux_err_prog(void);
}

#endif
