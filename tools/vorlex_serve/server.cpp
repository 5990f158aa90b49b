#include "tools/vorlex_serve/server.h"

#include <signal.h>
#include <string.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

#include "platform/host/event_log.h"
#include "tools/vorlex_serve/door_start.h"
#include "tools/vorlex_serve/rlogin_handshake.h"

namespace serve {

namespace {

constexpr const char* kShownName = "vorlex-serve";
constexpr int kLingeringMax = 256;
constexpr Nanos kLingerNanos = 2'000'000'000;
constexpr Nanos kAcceptPauseNanos = 100'000'000;
constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr int kAcceptsPerWake = 64;
constexpr size_t kReadMax = 4096;
constexpr int kSignalsTaken[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};
constexpr char kRloginRefusalMark = '\x01';
constexpr const char* kNewLine = "\r\n";
constexpr long kRates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr long kDefaultRate = 38400;
constexpr const char* kDumbTerminal = "dumb";
// A browser reads a page's files over as many as six connections at once (Chromium's and
// Firefox's bound per host), before one of them asks for the WebSocket.
constexpr int kBrowserConnections = 6;
// Connections reading the page at once, in all: as many as the nodes, and never so few that a
// small server's page cannot be read by a few browsers at once.
constexpr int kPageConnectionsMin = 32;

constexpr const char* kAddressLine = "Too many connections from your address: please call again later.";
constexpr const char* kStoppingLine = "Vorlex is shutting down: please call again later.";
constexpr const char* kCannotStartLine = "Vorlex cannot start a game just now: please call again later.";

std::string BusyLine(int nodes) {
  return "All " + std::to_string(nodes) + " nodes of Vorlex are in use: please call again later.";
}

// A line before any handshake, in the form the protocol's clients show.
std::string FirstLine(Protocol protocol, const std::string& text) {
  if (protocol == Protocol::kWeb) return WebHandshake::Turned(text);
  return (protocol == Protocol::kRlogin ? std::string(1, kRloginRefusalMark) : std::string()) + text + kNewLine;
}

// The telnet listener's host as the page names it: "*" for one on every address.
std::string PageHost(const std::string& shown) {
  std::string host = shown.front() == '[' ? shown.substr(1, shown.rfind(']') - 1) : shown.substr(0, shown.rfind(':'));
  return host == "0.0.0.0" || host == "::" ? "*" : host;
}

void Uncount(std::unordered_map<std::string, int>& counts, const std::string& key) {
  auto found = counts.find(key);
  if (found == counts.end()) return;
  if (--found->second <= 0) counts.erase(found);
}

int CountOf(const std::unordered_map<std::string, int>& counts, const std::string& key) {
  auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

long RateOf(long speed) {
  for (long rate : kRates) {
    if (rate == speed) return rate;
  }
  return kDefaultRate;
}

const char* CharsetOption(Charset charset) {
  switch (charset) {
    case Charset::kUtf8:
      return ",charset=utf8";
    case Charset::kCp437:
      return ",charset=cp437";
    case Charset::kAuto:
      break;
  }
  return ",charset=auto";
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

Server::Server(ServerSettings settings) : settings_(std::move(settings)) {}

Server::~Server() {
  for (Listener& listener : listeners_) {
    if (listener.fd >= 0) close(listener.fd);
  }
  for (Caller& caller : callers_) {
    if (caller.fd >= 0) close(caller.fd);
  }
  for (Lingering& lingering : lingering_) {
    if (lingering.fd >= 0) close(lingering.fd);
  }
  if (signalFd_ >= 0) close(signalFd_);
}

void Server::Log(int node, const std::string& text) const {
  const std::string line = std::string(kShownName) + ": " + text;
  std::fprintf(stderr, "%s\n", line.c_str());
  if (settings_.log.empty()) return;
  if (const char* why = pc::AppendLogLine(settings_.log.c_str(), static_cast<uint32_t>(node), line))
    std::fprintf(stderr, "%s: %s: cannot write the log: %s\n", kShownName, settings_.log.c_str(), why);
}

bool Server::Start(std::vector<Listener> listeners, std::string& error) {
  listeners_ = std::move(listeners);
  const int nodes = settings_.nodes;
  // Each node's caller, and the browsers' connections for the page.
  pagesMax_ = std::max(nodes, kPageConnectionsMin);
  const int slots = nodes + pagesMax_;
  if (!loop_.Open(slots + kLingeringMax + 1)) {
    error = std::string("cannot make the event loop: ") + strerror(errno);
    return false;
  }
  callers_.resize(static_cast<size_t>(slots));
  doors_.resize(static_cast<size_t>(nodes));
  lingering_.resize(kLingeringMax);
  for (int i = 0; i < slots; ++i) callerTimers_.push_back(loop_.AddTimer(this));
  for (int i = 0; i < kLingeringMax; ++i) lingerTimers_.push_back(loop_.AddTimer(this));
  acceptTimer_ = loop_.AddTimer(this);

  bbsesPath_ = settings_.home + "/BBSES";
  ReadBbses(true, error);
  if (!error.empty()) return false;

  signal(SIGPIPE, SIG_IGN);
  sigset_t taken;
  sigemptyset(&taken);
  for (int signo : kSignalsTaken) sigaddset(&taken, signo);
  sigprocmask(SIG_BLOCK, &taken, nullptr);
  signalFd_ = signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd_ < 0 || !loop_.Watch(signalFd_, EventLoop::kReadable, this)) {
    error = std::string("cannot take signals: ") + strerror(errno);
    return false;
  }
  SetRole(signalFd_, Role::kSignals, 0);
  for (size_t i = 0; i < listeners_.size(); ++i) {
    const Listener& listener = listeners_[i];
    if (!loop_.Watch(listener.fd, EventLoop::kReadable, this)) {
      error = listener.shown + ": " + strerror(errno);
      return false;
    }
    SetRole(listener.fd, Role::kListener, static_cast<int>(i));
    Log(0, std::string(ProtocolName(listener.protocol)) + " callers on " + listener.shown);
  }
  site_.page = &page_;
  site_.home = settings_.home;
  site_.origins = settings_.webOrigins;
  bool web = false;
  for (const Listener& listener : listeners_) {
    web = web || listener.protocol == Protocol::kWeb;
    if (listener.protocol == Protocol::kTelnet && site_.telnetHost.empty()) {
      site_.telnetHost = PageHost(listener.shown);
      site_.telnetPort = std::stoi(listener.shown.substr(listener.shown.rfind(':') + 1));
    }
  }
  std::string missing;
  if (web && !page_.Load(settings_.webFolder, missing))
    Log(0, "the browser page is not built (" + missing + " is missing): / says so");
  Log(0, "home " + settings_.home + ", " + std::to_string(nodes) + " nodes, door " + settings_.doorPath);
  return true;
}

int Server::Run() {
  while (!(stopSignals_ > 0 && callerCount_ == 0 && pageCount_ == 0 && doorCount_ == 0)) {
    if (!loop_.RunOnce()) {
      Log(0, std::string("the event loop failed: ") + strerror(errno));
      return 1;
    }
  }
  Log(0, "stopped: every visit has ended");
  return 0;
}

void Server::SetRole(int fd, Role role, int index) {
  if (fd < 0) return;
  if (static_cast<size_t>(fd) >= roles_.size()) roles_.resize(static_cast<size_t>(fd) + 1);
  roles_[static_cast<size_t>(fd)] = {role, index};
}

void Server::OnFile(int fd, uint32_t events) {
  if (fd < 0 || static_cast<size_t>(fd) >= roles_.size()) return;
  const FdRole role = roles_[static_cast<size_t>(fd)];
  switch (role.role) {
    case Role::kListener:
      Accept(role.index);
      break;
    case Role::kCaller: {
      if (events & (EventLoop::kReadable | EventLoop::kClosed)) ReadCaller(role.index);
      if (callers_[static_cast<size_t>(role.index)].fd == fd) Advance(role.index);
      break;
    }
    case Role::kLingering: {
      uint8_t dropped[kReadMax];
      ssize_t got;
      while ((got = recv(fd, dropped, sizeof dropped, MSG_DONTWAIT)) > 0) {
      }
      if (got == 0 || !WouldBlock(errno)) EndLingering(role.index);
      break;
    }
    case Role::kSignals:
      Signals();
      break;
    case Role::kNone:
      break;
  }
}

void Server::OnTimer(int timer) {
  if (timer == acceptTimer_) {
    ResumeAccepting();
    return;
  }
  for (size_t i = 0; i < callerTimers_.size(); ++i) {
    if (callerTimers_[i] != timer) continue;
    Caller& caller = callers_[i];
    if (caller.fd < 0) return;
    caller.machine->Tick(MonotonicNow());
    Advance(static_cast<int>(i));
    return;
  }
  for (size_t i = 0; i < lingerTimers_.size(); ++i) {
    if (lingerTimers_[i] == timer) EndLingering(static_cast<int>(i));
  }
}

void Server::Accept(int listener) {
  if (!accepting_) return;
  for (int n = 0; n < kAcceptsPerWake; ++n) {
    const int fd = accept4(listeners_[static_cast<size_t>(listener)].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      NewCaller(fd, listeners_[static_cast<size_t>(listener)].protocol);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The caller stays queued; a listener left watched would wake the loop at once again.
      Log(0, std::string("cannot take a caller: ") + strerror(errno) + ": taking callers again in 0.1 s");
      PauseAccepting();
    }
    return;
  }
}

void Server::PauseAccepting() {
  accepting_ = false;
  for (const Listener& listener : listeners_) loop_.Watch(listener.fd, 0, this);
  loop_.SetTimer(acceptTimer_, MonotonicNow() + kAcceptPauseNanos);
}

void Server::ResumeAccepting() {
  if (stopSignals_ > 0) return;
  accepting_ = true;
  for (const Listener& listener : listeners_) loop_.Watch(listener.fd, EventLoop::kReadable, this);
}

void Server::NewCaller(int fd, Protocol protocol) {
  // Echo goes out at once, and the urgent byte that asks for the window size right after the
  // answer, not when the client's delayed acknowledgement of the answer comes.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string address;
  std::string peer;
  PeerOf(fd, address, peer);
  const std::string shown = std::string(ProtocolName(protocol)) + " " + peer;
  // A browser's connection is the page's until it asks for the WebSocket, and is bounded as
  // the page's: as many as the nodes in all, and per address a browser's few beside the
  // address's callers.
  const bool page = protocol == Protocol::kWeb;
  const int pagesPerAddress = settings_.perAddress + kBrowserConnections;
  if (page && pageCount_ >= pagesMax_) {
    Dismiss(fd, protocol, shown, BusyLine(settings_.nodes),
            "refused: " + std::to_string(pagesMax_) + " connections for the page are open");
    return;
  }
  if (page && CountOf(pagesPerAddress_, address) >= pagesPerAddress) {
    Dismiss(fd, protocol, shown, kAddressLine,
            "refused: " + std::to_string(pagesPerAddress) + " browser connections from " + address + " already");
    return;
  }
  if (!page && callerCount_ + doorCount_ >= settings_.nodes) {
    Dismiss(fd, protocol, shown, BusyLine(settings_.nodes),
            "refused: all " + std::to_string(settings_.nodes) + " nodes are in use");
    return;
  }
  if (!page && CountOf(perAddress_, address) >= settings_.perAddress) {
    Dismiss(fd, protocol, shown, kAddressLine,
            "refused: " + std::to_string(settings_.perAddress) + " connections from " + address + " already");
    return;
  }
  size_t index = 0;
  while (callers_[index].fd >= 0) ++index;  // a free slot: callers and pages are each within their bound
  Caller& caller = callers_[index];
  const Nanos now = MonotonicNow();
  HandshakeLimits limits;
  limits.deadline = now + static_cast<Nanos>(settings_.loginSeconds) * kNanosPerSecond;
  limits.seconds = settings_.loginSeconds;
  limits.bytesMax = settings_.loginBytes;
  caller.address = address;
  caller.shown = shown;
  caller.protocol = protocol;
  if (protocol == Protocol::kTelnet) {
    auto entry = std::make_unique<NameEntry>(settings_.charset, limits);
    if (!entry->Start(now)) {
      Dismiss(fd, protocol, shown, kCannotStartLine, "refused: the telnet protocol cannot start");
      return;
    }
    caller.machine = std::move(entry);
  } else if (page) {
    const int slot = static_cast<int>(index);
    caller.machine = std::make_unique<WebHandshake>(site_, limits, [this, slot] { return AdmitBrowser(slot); });
  } else {
    const int slot = static_cast<int>(index);
    caller.machine = std::make_unique<RloginHandshake>(bbses_, caller.address, limits,
                                                       [this, slot](const Bbs& bbs) { return TakeBbsPlace(slot, bbs); });
  }
  caller.fd = fd;
  caller.addressCounted = !page;
  caller.page = page;
  caller.bbsPlace.clear();
  if (page) {
    ++pagesPerAddress_[address];
    ++pageCount_;
  } else {
    ++perAddress_[address];
    ++callerCount_;
  }
  SetRole(fd, Role::kCaller, static_cast<int>(index));
  if (!loop_.Watch(fd, EventLoop::kReadable, this)) {
    DropCaller(static_cast<int>(index), std::string("cannot watch the connection: ") + strerror(errno), nullptr);
    return;
  }
  Advance(static_cast<int>(index));
}

bool Server::TakeBbsPlace(int index, const Bbs& bbs) {
  if (CountOf(perBbs_, bbs.tag) >= settings_.perBbs) return false;
  Caller& caller = callers_[static_cast<size_t>(index)];
  ++perBbs_[bbs.tag];
  caller.bbsPlace = bbs.tag;
  // A BBS's callers all come from its address: they count against the BBS, not the address.
  if (caller.addressCounted) Uncount(perAddress_, caller.address);
  caller.addressCounted = false;
  return true;
}

// The browser asks for the WebSocket: its connection becomes a caller, within the callers'
// bounds, or is turned away.
Admission Server::AdmitBrowser(int index) {
  Caller& caller = callers_[static_cast<size_t>(index)];
  if (callerCount_ + doorCount_ >= settings_.nodes)
    return {BusyLine(settings_.nodes), "all " + std::to_string(settings_.nodes) + " nodes are in use"};
  if (CountOf(perAddress_, caller.address) >= settings_.perAddress)
    return {kAddressLine,
            std::to_string(settings_.perAddress) + " connections from " + caller.address + " already"};
  caller.page = false;
  --pageCount_;
  Uncount(pagesPerAddress_, caller.address);
  ++perAddress_[caller.address];
  caller.addressCounted = true;
  ++callerCount_;
  return {};
}

void Server::Dismiss(int fd, Protocol protocol, const std::string& shown, const std::string& text,
                     const std::string& why) {
  const std::string line = FirstLine(protocol, text);
  send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  Log(0, shown + ": " + why);
  Linger(fd);
}

// The last line goes out before the connection closes: closing with the caller's bytes unread
// would reset the connection, and a reset can take the line with it.
void Server::Linger(int fd) {
  shutdown(fd, SHUT_WR);
  for (size_t i = 0; i < lingering_.size(); ++i) {
    if (lingering_[i].fd >= 0) continue;
    if (!loop_.Watch(fd, EventLoop::kReadable, this)) break;
    lingering_[i].fd = fd;
    SetRole(fd, Role::kLingering, static_cast<int>(i));
    loop_.SetTimer(lingerTimers_[i], MonotonicNow() + kLingerNanos);
    return;
  }
  close(fd);
}

void Server::EndLingering(int index) {
  Lingering& lingering = lingering_[static_cast<size_t>(index)];
  if (lingering.fd < 0) return;
  loop_.Forget(lingering.fd);
  SetRole(lingering.fd, Role::kNone, 0);
  close(lingering.fd);
  lingering.fd = -1;
  loop_.SetTimer(lingerTimers_[static_cast<size_t>(index)], kNever);
}

// The caller's bytes are looked at before they are taken: what the handshake does not take
// stays in the socket, and the door reads it as the caller's first keys.
void Server::ReadCaller(int index) {
  Caller& caller = callers_[static_cast<size_t>(index)];
  uint8_t bytes[kReadMax];
  const ssize_t got = recv(caller.fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) {
    // A browser closes the page's connections it no longer needs: nothing for the log.
    if (caller.page) {
      DropCaller(index, "", nullptr);
      return;
    }
    DropCaller(index, "left before the door started", nullptr);
    return;
  }
  if (got < 0) {
    if (!WouldBlock(errno)) DropCaller(index, std::string("connection lost: ") + strerror(errno), nullptr);
    return;
  }
  const size_t taken = caller.machine->Receive(bytes, static_cast<size_t>(got), MonotonicNow());
  if (taken > 0) recv(caller.fd, bytes, taken, MSG_DONTWAIT);
}

bool Server::FlushCaller(int index) {
  Caller& caller = callers_[static_cast<size_t>(index)];
  Handshake& machine = *caller.machine;
  while (machine.OutputLength() > 0) {
    const ssize_t sent = send(caller.fd, machine.Output(), machine.OutputLength(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) return false;  // full, or gone: the next read says which
    machine.Sent(static_cast<size_t>(sent));
  }
  if (caller.protocol == Protocol::kRlogin) {
    auto& rlogin = static_cast<RloginHandshake&>(machine);
    if (rlogin.UrgentWanted()) {
      const uint8_t request = RloginHandshake::kWindowRequest;
      send(caller.fd, &request, 1, MSG_OOB | MSG_NOSIGNAL | MSG_DONTWAIT);
      rlogin.UrgentSent();
    }
  }
  return true;
}

void Server::Advance(int index) {
  Caller& caller = callers_[static_cast<size_t>(index)];
  if (caller.fd < 0) return;
  Handshake& machine = *caller.machine;
  const bool writing = machine.OutputPending();
  const bool flushed = FlushCaller(index);
  if (writing && flushed && machine.Current() == Handshake::State::kPending) machine.Written(MonotonicNow());
  switch (machine.Current()) {
    case Handshake::State::kRefused:
    case Handshake::State::kEnded: {
      const bool refused = machine.Current() == Handshake::State::kRefused;
      if (refused || !machine.Why().empty()) Log(0, caller.shown + ": " + (refused ? "refused: " : "") + machine.Why());
      const int fd = caller.fd;
      ReleaseCaller(index, false);
      Linger(fd);
      return;
    }
    case Handshake::State::kDone:
      // The door's first byte must come after the server's last.
      if (!flushed) {
        loop_.Watch(caller.fd, EventLoop::kWritable, this);
        loop_.SetTimer(callerTimers_[static_cast<size_t>(index)], kNever);
        return;
      }
      StartVisit(index);
      return;
    case Handshake::State::kPending:
      loop_.Watch(caller.fd, (machine.WantsInput() ? EventLoop::kReadable : 0) | (flushed ? 0 : EventLoop::kWritable),
                  this);
      loop_.SetTimer(callerTimers_[static_cast<size_t>(index)], machine.Deadline());
      return;
  }
}

void Server::DropCaller(int index, const std::string& why, const char* text) {
  Caller& caller = callers_[static_cast<size_t>(index)];
  const int fd = caller.fd;
  if (text != nullptr) {
    const bool answered = caller.protocol == Protocol::kRlogin && caller.machine->Current() == Handshake::State::kDone;
    const std::string line = caller.protocol == Protocol::kTelnet ? std::string(kNewLine) + text + kNewLine
                             : caller.protocol == Protocol::kWeb
                                 ? static_cast<const WebHandshake&>(*caller.machine).LastWords(text)
                             : answered ? std::string(text) + kNewLine
                                        : FirstLine(caller.protocol, text);
    send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (!why.empty()) Log(0, caller.shown + ": " + why);
  ReleaseCaller(index, false);
  if (text != nullptr) {
    Linger(fd);
  } else {
    close(fd);
  }
}

void Server::ReleaseCaller(int index, bool toDoor) {
  Caller& caller = callers_[static_cast<size_t>(index)];
  loop_.Forget(caller.fd);
  SetRole(caller.fd, Role::kNone, 0);
  loop_.SetTimer(callerTimers_[static_cast<size_t>(index)], kNever);
  if (!toDoor) {
    if (caller.addressCounted) Uncount(perAddress_, caller.address);
    if (!caller.bbsPlace.empty()) Uncount(perBbs_, caller.bbsPlace);
  }
  if (caller.page) {
    Uncount(pagesPerAddress_, caller.address);
    --pageCount_;
  } else {
    --callerCount_;
  }
  caller.machine.reset();
  caller.fd = -1;
  caller.page = false;
}

void Server::StartVisit(int index) {
  Caller& caller = callers_[static_cast<size_t>(index)];
  size_t free = 0;
  while (doors_[free].pid != 0) ++free;  // the doors and callers together are no more than the nodes
  DoorPlan plan;
  plan.node = static_cast<int>(free) + 1;
  plan.home = settings_.home;
  plan.log = settings_.doorLog;
  plan.doorArgs = settings_.doorArgs;
  plan.minutes = settings_.minutes;
  VisitFacts facts;
  facts.node = plan.node;
  facts.caller = caller.shown.substr(caller.shown.find(' ') + 1);
  if (caller.protocol == Protocol::kWeb) {
    const auto& web = static_cast<const WebHandshake&>(*caller.machine);
    plan.name = web.Name();
    plan.line = std::string("fd:") + std::to_string(kDoorLineFd) + ",websocket";
    facts.via = "web, UTF-8";
  } else if (caller.protocol == Protocol::kTelnet) {
    const auto& entry = static_cast<const NameEntry&>(*caller.machine);
    plan.name = entry.Name();
    plan.line = std::string("fd:") + std::to_string(kDoorLineFd) + ",telnet,charset=" + (entry.Utf8() ? "utf8" : "cp437");
    facts.via = entry.Utf8() ? "telnet, UTF-8" : "telnet, CP437";
  } else {
    const auto& rlogin = static_cast<const RloginHandshake&>(*caller.machine);
    const Bbs& bbs = rlogin.FromBbs();
    plan.name = rlogin.Name();
    if (bbs.minutes > 0) plan.minutes = bbs.minutes;
    plan.rate = RateOf(rlogin.Speed());
    plan.ansi = rlogin.Terminal() != kDumbTerminal;
    plan.line = std::string("fd:") + std::to_string(kDoorLineFd) + ",rlogin" + CharsetOption(settings_.charset);
    facts.via = "rlogin [" + bbs.tag + "]";
    facts.terminal = "terminal " + (rlogin.Terminal().empty() ? std::string("unnamed") : rlogin.Terminal()) + "/" +
                     std::to_string(rlogin.Speed());
    if (rlogin.Columns() > 0) facts.terminal += ", " + std::to_string(rlogin.Columns()) + "x" + std::to_string(rlogin.Rows());
  }
  std::string error;
  std::optional<StartedDoor> started = StartDoor(plan, caller.fd, settings_.doorPath, error);
  if (!started) {
    DropCaller(index, "node " + std::to_string(plan.node) + ": " + error, kCannotStartLine);
    return;
  }
  facts.pid = started->pid;
  facts.folder = started->folder;
  facts.name = plan.name;
  facts.started = time(nullptr);
  Door& door = doors_[free];
  door.pid = started->pid;
  door.address = caller.address;
  door.countsAddress = caller.addressCounted;
  door.tag = caller.bbsPlace;
  door.facts = facts;
  ++doorCount_;
  const int fd = caller.fd;
  ReleaseCaller(index, true);
  close(fd);
  RecordVisitStart(settings_.log, facts);
}

void Server::Signals() {
  struct signalfd_siginfo info {};
  bool children = false;
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    switch (info.ssi_signo) {
      case SIGCHLD:
        children = true;
        break;
      case SIGTERM:
      case SIGINT:
        Stop(static_cast<int>(info.ssi_signo));
        break;
      case SIGHUP: {
        std::string error;
        ReadBbses(false, error);
        break;
      }
      default:
        break;
    }
  }
  if (children) Reap();
}

void Server::Reap() {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    for (Door& door : doors_) {
      if (door.pid != pid) continue;
      RecordVisitEnd(settings_.log, door.facts, status);
      if (door.countsAddress) Uncount(perAddress_, door.address);
      if (!door.tag.empty()) Uncount(perBbs_, door.tag);
      door = Door{};
      --doorCount_;
      break;
    }
  }
}

void Server::Stop(int signo) {
  const char* name = sigabbrev_np(signo);
  const std::string signal = std::string("SIG") + (name != nullptr ? name : "?");
  if (++stopSignals_ > 1) {
    Log(0, signal + " again: hanging up " + std::to_string(doorCount_) + " visit(s)");
    for (const Door& door : doors_) {
      if (door.pid != 0 && !HangUpDoor(door.pid))
        Log(door.facts.node, "cannot hang up the door pid " + std::to_string(door.pid) + ": " + strerror(errno));
    }
    return;
  }
  Log(0, signal + ": no more callers; waiting for " + std::to_string(doorCount_) +
             " visit(s) to end (" + signal + " again hangs them up)");
  accepting_ = false;
  loop_.SetTimer(acceptTimer_, kNever);
  for (Listener& listener : listeners_) {
    loop_.Forget(listener.fd);
    SetRole(listener.fd, Role::kNone, 0);
    close(listener.fd);
    listener.fd = -1;
  }
  for (size_t i = 0; i < callers_.size(); ++i) {
    if (callers_[i].fd >= 0) DropCaller(static_cast<int>(i), "dropped: the server is stopping", kStoppingLine);
  }
}

void Server::ReadBbses(bool atStart, std::string& error) {
  BbsList fresh;
  if (!fresh.Load(bbsesPath_, error)) {
    if (!atStart) Log(0, error + ": the list read before stays");
    return;
  }
  bbses_ = fresh;
  bool rlogin = false;
  for (const Listener& listener : listeners_) rlogin = rlogin || listener.protocol == Protocol::kRlogin;
  struct stat info {};
  if (bbses_.Present() && stat(bbsesPath_.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0)
    Log(0, bbsesPath_ + ": every user of the machine may read it, and its keys are secrets (chmod o-r)");
  if (!bbses_.Present() && rlogin) Log(0, "no " + bbsesPath_ + ": every rlogin caller is refused");
  if (!atStart)
    Log(0, "SIGHUP: " + bbsesPath_ + (bbses_.Present() ? " read again: " + std::to_string(bbses_.Count()) + " BBS(es)"
                                                       : " is not there: every rlogin caller is refused"));
}

}  // namespace serve
