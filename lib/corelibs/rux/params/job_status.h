// Job status reports read their controller from the command-line table.
#ifndef RUX_PARAMS_JOB_STATUS_H
#define RUX_PARAMS_JOB_STATUS_H

namespace rux::params {

// Makes the fatal path send the error report.  Called wherever the
// rux.* parameters can come into being: when the command line is captured
// and when the command-line table is first built.
void enable_error_report() noexcept;

}  // namespace rux::params

#endif
