// The fatal path sits in the lowest layer, but the error report it sends to
// a job controller reads parameters from the layer above.  That layer
// registers the report here, so the call upward is a declared one.
#ifndef RUX_SERVICES_ERROR_REPORT_H
#define RUX_SERVICES_ERROR_REPORT_H

namespace rux::services {

// Sends the error report; its result is ignored by the fatal path.
using error_report = int (*)();

// Installs the report ruxerr sends before its message; null removes it.
void set_error_report(error_report report) noexcept;

// The data of a dataset have begun on standard output: from now on the fatal
// path and warnings write to standard error only, since the next program
// would read anything written there as data.
void note_data_on_stdout() noexcept;

}  // namespace rux::services

#endif
