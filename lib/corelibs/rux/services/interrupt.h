// A caller that can be interrupted (an interpreter's Ctrl-C) says so with a
// check; the library asks it wherever a blocking call returned EINTR, and
// an interrupted operation ends through the fatal path instead of waiting
// on.  Without a check, EINTR is retried as always.
#ifndef RUX_SERVICES_INTERRUPT_H
#define RUX_SERVICES_INTERRUPT_H

namespace rux::services {

// True when the operation under way is to end.
using interrupt_check = bool (*)();

void set_interrupt_check(interrupt_check check) noexcept;

// Called on EINTR: ends the operation (ruxerr, naming where) when the
// check says so; returns otherwise, and the caller retries.
void after_interrupt(const char *where);

}  // namespace rux::services

#endif
