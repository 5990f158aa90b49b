#include "platform/host/line_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace pc {

namespace {

// Cut to the room there is: an address is for the sysop's eyes.
void Copy(char* out, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// A socket's peer as HOST:PORT (an IPv6 address in brackets), a local socket's path.
void PeerText(int fd, char* out, size_t size) {
  struct sockaddr_storage peer {};
  socklen_t length = sizeof peer;
  out[0] = '\0';
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0) return;
  char host[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(&peer);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    std::snprintf(out, size, "%s:%u", host, static_cast<unsigned>(ntohs(in->sin_port)));
  } else if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(&peer);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    std::snprintf(out, size, "[%s]:%u", host, static_cast<unsigned>(ntohs(in6->sin6_port)));
  } else if (peer.ss_family == AF_UNIX) {
    const auto* un = reinterpret_cast<const struct sockaddr_un*>(&peer);
    const bool named = length > offsetof(struct sockaddr_un, sun_path) && un->sun_path[0] != '\0';
    Copy(out, size, named ? un->sun_path : "local socket");
  }
}

const char* SocketKind(const LineSetting& setting) {
  return setting.telnet ? "telnet" : setting.rlogin ? "rlogin" : "socket";
}

}  // namespace

void DescribeLineEnd(const LineSetting& setting, int fd, CallerLine& out) {
  constexpr size_t kKind = sizeof out.kind;
  constexpr size_t kAddress = sizeof out.address;
  out.address[0] = '\0';
  if (setting.kind == LineKind::kTty) {
    Copy(out.kind, kKind, "serial");
    Copy(out.address, kAddress, setting.path);
    return;
  }
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    Copy(out.kind, kKind, SocketKind(setting));
    if (setting.kind == LineKind::kListen || setting.kind == LineKind::kConnect) {
      std::snprintf(out.address, kAddress, std::strchr(setting.host, ':') != nullptr ? "[%s]:%u" : "%s:%u",
                    setting.host, static_cast<unsigned>(setting.port));
    }
    return;
  }
  if (S_ISSOCK(info.st_mode)) {
    Copy(out.kind, kKind, SocketKind(setting));
    PeerText(fd, out.address, kAddress);
  } else if (isatty(fd)) {
    Copy(out.kind, kKind, "terminal");
    if (ttyname_r(fd, out.address, kAddress) != 0) out.address[0] = '\0';
  } else if (S_ISFIFO(info.st_mode)) {
    Copy(out.kind, kKind, "pipe");
  } else {
    Copy(out.kind, kKind, "file");
  }
}

}  // namespace pc
