#pragma once
// What a caller's line reaches, in the words of the visit log and the node's state: its kind
// and the far end's address, as the line's descriptor shows them.

#include "platform/host/settings.h"
#include "platform/pc/sysop.h"

namespace pc {

// The kind ("telnet" or "socket" for a socket, as the setting speaks telnet or not;
// "terminal", "pipe", "serial" for tty:, else "file") and the address (a socket's peer, a
// terminal's device, a serial port's path) of the line set as `setting` whose caller is behind
// fd; fd -1 before the connection is made (a listen line waiting gives its own address). The
// character set is left as it is.
void DescribeLineEnd(const LineSetting& setting, int fd, CallerLine& out);

}  // namespace pc
