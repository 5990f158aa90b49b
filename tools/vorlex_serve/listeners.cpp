#include "tools/vorlex_serve/listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/vorlex_serve/bbs_list.h"

namespace serve {

namespace {

constexpr int kFirstHandedFd = 3;
constexpr int kHandedMax = 64;
constexpr const char* kEveryAddress = "*";
constexpr const char* kLoopbacks[] = {"127.0.0.1", "::1"};
constexpr const char* kEverywhere[] = {"0.0.0.0", "::"};

std::string Shown(const struct sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const struct sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const struct sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    port = ntohs(v6.sin6_port);
    const std::string numeric = NumericAddress(host);
    if (numeric.find(':') == std::string::npos) return numeric + ":" + std::to_string(port);
    return "[" + numeric + "]:" + std::to_string(port);
  }
  return "a local socket";
}

bool ListenOn(const struct addrinfo& where, Protocol protocol, std::vector<Listener>& out, std::string& error,
              bool mayBeMissing) {
  const int fd = socket(where.ai_family, where.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, where.ai_protocol);
  struct sockaddr_storage address {};
  std::memcpy(&address, where.ai_addr, where.ai_addrlen);
  const std::string shown = Shown(address);
  if (fd < 0) {
    if (mayBeMissing && (errno == EAFNOSUPPORT)) return true;
    error = shown + ": cannot make a socket: " + std::strerror(errno);
    return false;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (where.ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, where.ai_addr, where.ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int cause = errno;
    close(fd);
    if (mayBeMissing && (cause == EADDRNOTAVAIL || cause == EAFNOSUPPORT)) return true;
    error = std::string(ProtocolName(protocol)) + " " + shown + ": cannot listen: " + std::strerror(cause);
    return false;
  }
  struct sockaddr_storage bound {};
  socklen_t length = sizeof bound;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length);
  out.push_back({fd, protocol, Shown(bound)});
  return true;
}

bool ListenOnHost(const char* host, const ListenSpec& spec, std::vector<Listener>& out, std::string& error,
                  bool mayBeMissing) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  const std::string port = std::to_string(spec.port);
  const int failed = getaddrinfo(host, port.c_str(), &hints, &found);
  if (failed != 0) {
    error = std::string(ProtocolName(spec.protocol)) + " " + host + ": " + gai_strerror(failed);
    return false;
  }
  bool ok = true;
  for (struct addrinfo* where = found; where != nullptr && ok; where = where->ai_next) {
    ok = ListenOn(*where, spec.protocol, out, error, mayBeMissing);
  }
  freeaddrinfo(found);
  return ok;
}

// systemd names a socket after its unit unless FileDescriptorName= says otherwise.
bool Named(std::string_view name, std::string_view protocol) {
  constexpr std::string_view kUnitSuffix = ".socket";
  if (name.size() > kUnitSuffix.size() && name.substr(name.size() - kUnitSuffix.size()) == kUnitSuffix)
    name.remove_suffix(kUnitSuffix.size());
  return name.size() >= protocol.size() && name.substr(name.size() - protocol.size()) == protocol;
}

}  // namespace

const char* ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::kTelnet:
      return "telnet";
    case Protocol::kRlogin:
      return "rlogin";
    case Protocol::kWeb:
      break;
  }
  return "web";
}

bool ParseListenSpec(std::string_view text, Protocol protocol, ListenSpec& spec, std::string& error) {
  spec = ListenSpec{};
  spec.protocol = protocol;
  const std::string option = std::string("--") + ProtocolName(protocol) + " \"" + std::string(text) + "\": ";
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = option + "an IPv6 host in brackets needs its port after it ([::1]:2323)";
      return false;
    }
    spec.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    spec.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (spec.host.find(':') != std::string::npos) {
      error = option + "write an IPv6 host in brackets ([::1]:2323)";
      return false;
    }
    if (spec.host.empty()) {
      error = option + "no host before the \":\"";
      return false;
    }
  }
  long value = -1;
  if (!port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos)
    value = std::strtol(std::string(port).c_str(), nullptr, 10);
  if (value < 0 || value > 65535) {
    error = option + "the port is not a number from 0 to 65535";
    return false;
  }
  spec.port = static_cast<uint16_t>(value);
  return true;
}

bool OpenListeners(const ListenSpec& spec, std::vector<Listener>& out, std::string& error) {
  if (spec.host.empty()) {
    for (const char* host : kLoopbacks) {
      if (!ListenOnHost(host, spec, out, error, host != kLoopbacks[0])) return false;
    }
    return true;
  }
  if (spec.host == kEveryAddress) {
    for (const char* host : kEverywhere) {
      if (!ListenOnHost(host, spec, out, error, host != kEverywhere[0])) return false;
    }
    return true;
  }
  return ListenOnHost(spec.host.c_str(), spec, out, error, false);
}

bool TakeHandedSockets(std::vector<Listener>& out, std::string& error) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  const char* names = std::getenv("LISTEN_FDNAMES");
  const bool ours = pid != nullptr && fds != nullptr && std::strtol(pid, nullptr, 10) == getpid();
  const std::string nameList = names != nullptr ? names : "";
  const long count = ours ? std::strtol(fds, nullptr, 10) : 0;
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  if (!ours) return true;
  if (count < 0 || count > kHandedMax) {
    error = "LISTEN_FDS=" + std::string(fds) + ": not a count of sockets";
    return false;
  }
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = kFirstHandedFd + i;
    std::string name;
    if (names != nullptr) {
      const size_t end = std::min(nameList.find(':', at), nameList.size());
      name = at <= nameList.size() ? nameList.substr(at, end - at) : "";
      at = end + 1;
    }
    Protocol protocol = Protocol::kTelnet;
    if (names != nullptr && Named(name, "rlogin")) {
      protocol = Protocol::kRlogin;
    } else if (names != nullptr && Named(name, "web")) {
      protocol = Protocol::kWeb;
    } else if (names != nullptr && !Named(name, "telnet")) {
      error = "socket " + std::to_string(fd) + " from systemd is named \"" + name +
              "\": give it FileDescriptorName=telnet, rlogin or web";
      return false;
    }
    int listening = 0;
    socklen_t length = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
      error = "descriptor " + std::to_string(fd) + " from systemd is not a listening socket (Accept=no)";
      return false;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &boundLength);
    out.push_back({fd, protocol, Shown(bound)});
  }
  return true;
}

void PeerOf(int fd, std::string& address, std::string& shown) {
  struct sockaddr_storage peer {};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0) {
    address = "?";
    shown = "?";
    return;
  }
  shown = Shown(peer);
  address = shown.front() == '[' ? shown.substr(1, shown.rfind(']') - 1) : shown.substr(0, shown.rfind(':'));
}

}  // namespace serve
