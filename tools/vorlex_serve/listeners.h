#pragma once
// The server's listening sockets: its own, on the addresses an option names, or those systemd
// hands over by socket activation (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES; descriptors from 3),
// each named telnet, rlogin or web by its FileDescriptorName=.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace serve {

enum class Protocol { kTelnet, kRlogin, kWeb };
const char* ProtocolName(Protocol protocol);

// --telnet, --rlogin or --web's value: [HOST:]PORT, an IPv6 host in brackets ([::1]:2323). No host:
// both loopback addresses (127.0.0.1 and ::1); "*": every address of both families.
struct ListenSpec {
  Protocol protocol = Protocol::kTelnet;
  std::string host;
  uint16_t port = 0;
};
bool ParseListenSpec(std::string_view text, Protocol protocol, ListenSpec& spec, std::string& error);

struct Listener {
  int fd = -1;
  Protocol protocol = Protocol::kTelnet;
  std::string shown;  // "127.0.0.1:2323", "[::1]:2323"
};

// Listens on every address the ListenSpec stands for, non-blocking and close-on-exec. False with a
// message naming the address when one cannot be had (the loopback ::1 of a machine without
// IPv6 is passed over).
bool OpenListeners(const ListenSpec& spec, std::vector<Listener>& out, std::string& error);

// The sockets systemd handed to this process, if any: true with none when LISTEN_PID is not this
// process's. A descriptor named "rlogin" (or a name ending in "rlogin") takes rlogin callers,
// one named "web" (or ending so) browsers, one named "telnet" (or ending so) telnet callers, and without LISTEN_FDNAMES every one takes
// telnet callers; another name, or a descriptor that is not a listening socket, is refused
// with a message. The variables are taken out of the environment, so that no door sees them.
bool TakeHandedSockets(std::vector<Listener>& out, std::string& error);

// The address of a socket's peer, numeric (IPv4 mapped into IPv6 as IPv4), and with its port
// as "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6).
void PeerOf(int fd, std::string& address, std::string& shown);

}  // namespace serve
