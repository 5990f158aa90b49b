#include "platform/host/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/host/line_peer.h"
#include "platform/host/signals.h"

namespace pc {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr int kListenBacklog = 1;
constexpr int kWaitForever = -1;
constexpr int kNoWait = 0;
// The last output gets at most this many waits of this long at Close.
constexpr int kCloseDrainWaits = 50;
constexpr int kCloseDrainWaitMillis = 20;
constexpr size_t kPortTextMax = sizeof "65535";
constexpr size_t kAddressTextMax = kSettingHostMax + kPortTextMax + sizeof "[]:";
// The most bytes one byte of the door becomes: its UTF-8 form, or 0xFF doubled.
constexpr size_t kEncodedMax = kUtf8SequenceMax;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kProbeWaitStepNanos = 50'000'000;
// A byte that follows this long a spell without sending is sent at once.
constexpr int64_t kQuietSendNanos = 1'000'000;
constexpr int kWatchedModemLines = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// HOST:PORT, an IPv6 address in brackets.
void AddressText(const char* host, uint16_t port, char* out, size_t size) {
  const bool ipv6 = std::strchr(host, ':') != nullptr;
  std::snprintf(out, size, ipv6 ? "[%s]:%u" : "%s:%u", host, static_cast<unsigned>(port));
}

uint16_t BoundPort(int fd) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const struct sockaddr_in6*>(&address)->sin6_port);
  return ntohs(reinterpret_cast<const struct sockaddr_in*>(&address)->sin_port);
}

// A connect cut short by a signal goes on in the background: wait for its outcome.
bool FinishConnect(int fd) {
  struct pollfd ready = {fd, POLLOUT, 0};
  while (poll(&ready, 1, kWaitForever) < 0) {
    if (errno != EINTR) return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  errno = error;
  return error == 0;
}

}  // namespace

void Line::Configure(int comIndex, const LineSetting& setting, MonotonicClock clock) {
  Close();
  comIndex_ = comIndex;
  setting_ = setting;
  clock_ = clock;
  boundPort_ = 0;
}

void Line::Name(char* out, size_t size) const {
  char address[kAddressTextMax];
  switch (setting_.kind) {
    case LineKind::kStdio:
      std::snprintf(out, size, "stdio");
      break;
    case LineKind::kFd:
      std::snprintf(out, size, "fd:%d", setting_.fd);
      break;
    case LineKind::kListen:
    case LineKind::kConnect:
      AddressText(setting_.host, setting_.port, address, sizeof address);
      std::snprintf(out, size, "%s:%s", setting_.kind == LineKind::kListen ? "listen" : "connect",
                    address);
      break;
    case LineKind::kTty:
      std::snprintf(out, size, "tty:%s", setting_.path);
      break;
    case LineKind::kNone:
      std::snprintf(out, size, "none");
      break;
  }
}

void Line::Describe(char* out, size_t size) const {
  const int com = comIndex_ + 1;
  char address[kAddressTextMax];
  switch (setting_.kind) {
    case LineKind::kStdio:
      std::snprintf(out, size, "COM%d: the standard input and output", com);
      break;
    case LineKind::kFd:
      std::snprintf(out, size, "COM%d: descriptor %d", com, setting_.fd);
      break;
    case LineKind::kListen:
      AddressText(setting_.host, boundPort_ != 0 ? boundPort_ : setting_.port, address, sizeof address);
      std::snprintf(out, size, "COM%d: waiting for a caller on %s", com, address);
      break;
    case LineKind::kConnect:
      AddressText(setting_.host, setting_.port, address, sizeof address);
      std::snprintf(out, size, "COM%d: calling %s", com, address);
      break;
    case LineKind::kTty:
      std::snprintf(out, size, "COM%d: serial port %s", com, setting_.path);
      break;
    case LineKind::kNone:
      std::snprintf(out, size, "COM%d: no line", com);
      break;
  }
}

void Line::DescribeCaller(CallerLine& out) const {
  DescribeLineEnd(setting_, inFd_, out);
  out.utf8 = speaksUtf8_;
  out.charsetFrom = charsetFrom_;
}

void Line::Refuse(char* why, size_t whySize, const char* reason) const {
  char name[kNameMax];
  Name(name, sizeof name);
  std::snprintf(why, whySize, "%s: %s", name, reason);
}

// The first socket that one of the addresses of host and port gives and that takes: bound
// and listening, or connected. Returns its descriptor, or -1 with the reason in why.
int Line::FirstSocket(bool listening, char* why, size_t whySize) const {
  char port[kPortTextMax];
  std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(setting_.port));
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = listening ? AI_PASSIVE | AI_NUMERICSERV : AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  const int lookup = getaddrinfo(setting_.host, port, &hints, &found);
  if (lookup != 0) {
    Refuse(why, whySize, gai_strerror(lookup));
    return -1;
  }
  int error = 0;
  int taken = -1;
  for (struct addrinfo* at = found; at != nullptr && taken < 0; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    bool took;
    if (listening) {
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      took = bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, kListenBacklog) == 0;
    } else {
      took = connect(fd, at->ai_addr, at->ai_addrlen) == 0 || (errno == EINTR && FinishConnect(fd));
    }
    if (took) {
      taken = fd;
    } else {
      error = errno;
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (taken < 0) Refuse(why, whySize, std::strerror(error));
  return taken;
}

bool Line::Listen(char* why, size_t whySize) {
  if (setting_.kind != LineKind::kListen || listenFd_ >= 0) return true;
  listenFd_ = FirstSocket(true, why, whySize);
  if (listenFd_ < 0) return false;
  boundPort_ = BoundPort(listenFd_);
  return true;
}

// Stop signals wake the wait through their pipe; the pending signal is left for the machine.
bool Line::WaitForCaller(char* why, size_t whySize) {
  for (;;) {
    if (StopSignalPending()) {
      Refuse(why, whySize, "stopped while waiting for a caller");
      return false;
    }
    struct pollfd sources[] = {{listenFd_, POLLIN, 0}, {SignalWakeDescriptor(), POLLIN, 0}};
    if (poll(sources, std::size(sources), kWaitForever) < 0) {
      if (errno == EINTR) continue;
      Refuse(why, whySize, std::strerror(errno));
      return false;
    }
    if (sources[1].revents != 0) DrainSignalWake();
    if ((sources[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || WouldBlock(errno)) continue;
      Refuse(why, whySize, std::strerror(errno));
      return false;
    }
    close(listenFd_);
    listenFd_ = -1;
    TakeDescriptors(fd, fd, true);
    return true;
  }
}

bool Line::Connect(char* why, size_t whySize) {
  const int connected = FirstSocket(false, why, whySize);
  if (connected < 0) return false;
  TakeDescriptors(connected, connected, true);
  return true;
}

void Line::TakeDescriptors(int in, int out, bool owned) {
  inFd_ = in;
  outFd_ = out;
  ownsDescriptors_ = owned;
}

bool Line::OpenDescriptors(char* why, size_t whySize) {
  switch (setting_.kind) {
    case LineKind::kStdio:
      TakeDescriptors(STDIN_FILENO, STDOUT_FILENO, false);
      return true;
    case LineKind::kFd:
      if (fcntl(setting_.fd, F_GETFL) < 0) {
        Refuse(why, whySize, std::strerror(errno));
        return false;
      }
      // A standard descriptor stays open after the visit, as standard input and output do.
      TakeDescriptors(setting_.fd, setting_.fd, setting_.fd > STDERR_FILENO);
      return true;
    case LineKind::kListen:
      return Listen(why, whySize) && WaitForCaller(why, whySize);
    case LineKind::kConnect:
      return Connect(why, whySize);
    case LineKind::kTty: {
      const int fd = open(setting_.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        Refuse(why, whySize, std::strerror(errno));
        return false;
      }
      TakeDescriptors(fd, fd, true);
      return true;
    }
    case LineKind::kNone:
      Refuse(why, whySize, "no line behind this port");
      return false;
  }
  return false;
}

bool Line::Open(char* why, size_t whySize) {
  if (state_ != State::kClosed) return true;
  if (!OpenDescriptors(why, whySize)) return false;
  PrepareDescriptors();
  state_ = State::kConnected;
  received_.Clear();
  sending_.Clear();
  sendHeld_ = false;
  utf8_ = Utf8Reader();
  rlogin_ = RloginFilter();
  modem_.Start(clock_(), !setting_.nodtr, dtr_);
  if (IsTty()) {
    hasModemLines_ = modemControl_->Get(inFd_, modemBits_);
    if (!hasModemLines_) modemBits_ = 0;
    PresentModemOutputs();
  }
  speaksUtf8_ = setting_.utf8;
  charsetFrom_ = CharsetFrom::kSetting;
  messageLength_ = 0;
  if (setting_.websocket && !websocket_.Start(*this)) {
    Refuse(why, whySize, "the WebSocket frames cannot start");
    ReleaseDescriptors();
    state_ = State::kClosed;
    return false;
  }
  if (setting_.telnet && !telnet_.Start(*this, setting_.charsetAuto)) {
    Refuse(why, whySize, "the telnet protocol cannot start");
    ReleaseDescriptors();
    state_ = State::kClosed;
    return false;
  }
  if (setting_.charsetAuto) AskCharset();
  return true;
}

// Waits for the terminal's answers, with nothing of the door's sent meanwhile. A stop signal
// ends the asking with the door's own CP437, and stays pending for the machine; so does a
// caller who leaves.
void Line::AskCharset() {
  CharsetQuestion question(telnet_.Started(), clock_());
  question_ = &question;
  uint8_t chunk[kReadChunk];
  while (state_ == State::kConnected && question.Next() != CharsetQuestion::Step::kDone &&
         !StopSignalPending()) {
    if (question.Next() == CharsetQuestion::Step::kSendProbe) {
      size_t length = 0;
      const uint8_t* probe = CharsetQuestion::ProbeBytes(length);
      if (telnet_.Started())
        telnet_.Send(probe, length);
      else
        Queue(probe, length);
      question.ProbeSent(clock_());
    }
    WriteConnection();
    const int64_t left = question.Deadline() - clock_();
    if (left <= 0) {
      question.Tick(clock_());
      continue;
    }
    struct pollfd sources[3];
    int count = 0;
    sources[count++] = {inFd_, static_cast<short>(question.Room() > 0 ? POLLIN : 0), 0};
    if (!sending_.Empty()) sources[count++] = {outFd_, POLLOUT, 0};
    sources[count++] = {SignalWakeDescriptor(), POLLIN, 0};
    // Linux lets a poll's wake-up slip by a thousandth of its time-out, 0.3 ms of the whole
    // wait, every visit whose terminal does not answer: short waits to the nanosecond end the
    // asking within about a tenth of a millisecond of its deadline.
    const int64_t step = std::min(left, kProbeWaitStepNanos);
    const struct timespec wait = {static_cast<time_t>(step / kNanosPerSecond),
                                  static_cast<long>(step % kNanosPerSecond)};
    if (ppoll(sources, static_cast<nfds_t>(count), &wait, nullptr) < 0 && errno != EINTR) break;
    if (sources[0].revents != 0 && question.Room() > 0) {
      const ssize_t got = read(inFd_, chunk, std::min(question.Room(), sizeof chunk));
      if (got > 0)
        FromConnection(chunk, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && !WouldBlock(errno)))
        Lose();
    }
    question.Tick(clock_());
  }
  question_ = nullptr;
  speaksUtf8_ = question.Next() == CharsetQuestion::Step::kDone && question.Utf8();
  charsetFrom_ = question.Next() == CharsetQuestion::Step::kDone ? question.From() : CharsetFrom::kNoAnswer;
  Store(question.Held(), question.HeldCount());
}

void Line::CharsetAnswered(TelnetCharset answer) {
  if (question_ != nullptr) question_->TelnetAnswer(answer);
}

void Line::Save(int fd) {
  Saved& saved = saved_[savedCount_++];
  saved.fd = fd;
  saved.flags = fcntl(fd, F_GETFL);
  saved.terminal = tcgetattr(fd, &saved.modes) == 0;
}

// Both descriptors are saved before either changes: standard input and output are often one
// terminal, and the second would otherwise save the modes the first just set.
void Line::PrepareDescriptors() {
  savedCount_ = 0;
  Save(inFd_);
  if (outFd_ != inFd_) Save(outFd_);
  socket_ = IsSocket(outFd_);
  for (int i = 0; i < savedCount_; ++i) {
    const Saved& saved = saved_[i];
    if (saved.flags >= 0) fcntl(saved.fd, F_SETFL, saved.flags | O_NONBLOCK);
    if (IsSocket(saved.fd)) {
      const int on = 1;
      setsockopt(saved.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // refused by a local socket
    }
    if (!saved.terminal) continue;
    struct termios modes = saved.modes;
    if (IsTty())
      SetSerialModes(modes, divisor_, lcr_);
    else
      cfmakeraw(&modes);
    tcsetattr(saved.fd, TCSANOW, &modes);
  }
}

void Line::ReleaseDescriptors() {
  for (int i = savedCount_ - 1; i >= 0; --i) {
    const Saved& saved = saved_[i];
    if (saved.terminal) tcsetattr(saved.fd, TCSANOW, &saved.modes);
    if (saved.flags >= 0) fcntl(saved.fd, F_SETFL, saved.flags);
  }
  savedCount_ = 0;
  if (ownsDescriptors_) {
    close(inFd_);
    if (outFd_ != inFd_) close(outFd_);
  }
  inFd_ = outFd_ = -1;
  ownsDescriptors_ = false;
  socket_ = false;
}

// What the door wrote reaches the caller before the line closes; on a WebSocket line its last
// text goes out in a message, then a close of 1000, so that the browser sees a call ended on
// purpose rather than a connection gone (1006).
void Line::Close() {
  for (int wait = 0; wait < kCloseDrainWaits && state_ == State::kConnected && Unsent(); ++wait) {
    if (websocket_.Started() && messageLength_ == 0 && !websocket_.Closing()) websocket_.EndCall();
    Flush();
    if (state_ != State::kConnected || !Unsent()) break;
    struct pollfd writable = {outFd_, POLLOUT, 0};
    poll(&writable, 1, kCloseDrainWaitMillis);
  }
  telnet_.Stop();
  websocket_.Stop();
  messageLength_ = 0;
  ReleaseDescriptors();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  state_ = State::kClosed;
  received_.Clear();
  sending_.Clear();
  sendHeld_ = false;
  hasModemLines_ = false;
  modemBits_ = 0;
}

bool Line::Reaches(int fd) const {
  if (UsesTerminalOf(fd)) return true;
  struct stat target;
  if (fstat(fd, &target) != 0) return false;
  struct stat info;
  for (int own : {inFd_, outFd_}) {
    if (own >= 0 && fstat(own, &info) == 0 && info.st_dev == target.st_dev && info.st_ino == target.st_ino)
      return true;
  }
  return false;
}

bool Line::UsesTerminalOf(int fd) const {
  struct stat target;
  if (fstat(fd, &target) != 0) return false;
  auto sameTerminal = [&target](const struct stat& info) {
    return S_ISCHR(info.st_mode) && S_ISCHR(target.st_mode) && info.st_rdev == target.st_rdev;
  };
  struct stat info;
  switch (setting_.kind) {
    case LineKind::kStdio:
      for (int own : {STDIN_FILENO, STDOUT_FILENO}) {
        if (own == fd || (fstat(own, &info) == 0 && sameTerminal(info))) return true;
      }
      return false;
    case LineKind::kFd:
      return setting_.fd == fd || (fstat(setting_.fd, &info) == 0 && sameTerminal(info));
    case LineKind::kTty:
      return stat(setting_.path, &info) == 0 && sameTerminal(info);
    case LineKind::kListen:
    case LineKind::kConnect:
    case LineKind::kNone:
      return false;
  }
  return false;
}

int Line::WaitDescriptors(struct pollfd* out, int room) const {
  if (state_ != State::kConnected || room <= 0) return 0;
  const short in = MayRead() ? POLLIN : 0;
  const short pending = sending_.Empty() ? 0 : POLLOUT;
  int count = 0;
  if (inFd_ == outFd_) {
    out[count++] = {inFd_, static_cast<short>(in | pending), 0};
    return count;
  }
  out[count++] = {inFd_, in, 0};
  if (pending != 0 && count < room) out[count++] = {outFd_, pending, 0};
  return count;
}

bool Line::Pump() {
  if (state_ == State::kConnected && EmulatesModem()) {
    modem_.Tick(clock_());
    if (modem_.HangUpWanted()) HangUp();
  }
  bool moved = false;
  if (state_ == State::kConnected) {
    if (UsesModemLines()) moved = PollModemLines();
    if (ReadConnection()) moved = true;
    if (WriteConnection()) moved = true;
  }
  // A call that ended, in this pump or since the last, is a change the machine hears of once.
  return std::exchange(lostUnreported_, false) || moved;
}

bool Line::Flush() { return WriteConnection(); }

int64_t Line::NextDeadline() const {
  if (state_ != State::kConnected || !EmulatesModem()) return kNoDeadline;
  return modem_.NextDeadline();
}

// While the modem is in command mode it holds the caller's data back, as it holds it while RTS
// is low: the data waits in the connection.
bool Line::MayRead() const {
  return state_ == State::kConnected && rts_ && (!EmulatesModem() || modem_.OnLine()) &&
         ReadRoom() > 0 && !(websocket_.Started() && websocket_.Closing());
}

// An unfinished UTF-8 sequence cut off by the next byte becomes one byte more than it was.
size_t Line::ReadRoom() const {
  const size_t room = received_.Room();
  if (speaksUtf8_ && utf8_.Pending()) return room > 0 ? room - 1 : 0;
  return room;
}

bool Line::ReadConnection() {
  if (state_ != State::kConnected) return false;
  if (!MayRead()) return CheckHangUp();
  bool moved = false;
  uint8_t chunk[kReadChunk];
  while (MayRead()) {
    const size_t wanted = std::min(ReadRoom(), sizeof chunk);
    const ssize_t got = read(inFd_, chunk, wanted);
    if (got > 0) {
      FromConnection(chunk, static_cast<size_t>(got));
      moved = true;
      if (static_cast<size_t>(got) < wanted) break;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && WouldBlock(errno)) break;
    Lose();  // end of file, a reset connection, a terminal hung up (EIO)
    return true;
  }
  return moved;
}

// Not reading: the caller's hang-up still shows, without taking any of the caller's bytes.
bool Line::CheckHangUp() {
  struct pollfd input = {inFd_, 0, 0};
  if (poll(&input, 1, kNoWait) == 1 && (input.revents & (POLLHUP | POLLERR)) != 0) {
    Lose();
    return true;
  }
  return false;
}

void Line::FromConnection(const uint8_t* bytes, size_t length) {
  if (websocket_.Started())
    websocket_.Receive(bytes, length);
  else if (telnet_.Started())
    telnet_.Receive(bytes, length);
  else if (setting_.rlogin)
    FromRlogin(bytes, length);
  else
    Arrived(bytes, length);
}

void Line::FromRlogin(const uint8_t* bytes, size_t length) {
  uint8_t kept[kReadChunk + RloginFilter::kHeldMax];
  while (length > 0) {
    const size_t piece = std::min(length, static_cast<size_t>(kReadChunk));
    const size_t count = rlogin_.Filter(bytes, piece, kept);
    if (count > 0) Arrived(kept, count);
    bytes += piece;
    length -= piece;
  }
}

void Line::FromCaller(const uint8_t* bytes, size_t length) { Arrived(bytes, length); }

// The caller's data, the protocol taken out: for the UART, or held while the terminal is asked.
void Line::Arrived(const uint8_t* bytes, size_t length) {
  if (question_ != nullptr)
    question_->Data(bytes, length);
  else
    Store(bytes, length);
}

void Line::Store(const uint8_t* bytes, size_t length) {
  if (!speaksUtf8_) {
    for (size_t i = 0; i < length; ++i) received_.Push(bytes[i]);
    return;
  }
  uint8_t cp437[Utf8Reader::kTakeMax];
  for (size_t i = 0; i < length; ++i) {
    const int count = utf8_.Take(bytes[i], cp437);
    for (int j = 0; j < count; ++j) received_.Push(cp437[j]);
  }
}

void Line::ToCaller(const uint8_t* bytes, size_t length) { Queue(bytes, length); }

// A piece that does not fit is dropped whole: half a doubled 0xFF would turn the next byte
// into a telnet command.
void Line::Queue(const uint8_t* bytes, size_t length) {
  if (sending_.Room() < length) return;
  for (size_t i = 0; i < length; ++i) sending_.Push(bytes[i]);
  UpdateSendHeld();
}

// The door's text waiting for its frame counts as sent.
void Line::UpdateSendHeld() {
  const size_t waiting = sending_.Count() + messageLength_;
  if (!sendHeld_ && waiting >= kSendHighWater) sendHeld_ = true;
  if (sendHeld_ && waiting <= kSendLowWater) sendHeld_ = false;
}

// The door's text so far goes out as one text message, when the send buffer has room for it.
// A close the frames decided (the caller's, or a refusal of what the caller sent) ends the
// call once it is written.
void Line::FrameMessages() {
  websocket_.Pump();
  if (messageLength_ > 0 && websocket_.SendText(buffers_->message, messageLength_)) {
    messageLength_ = 0;
    UpdateSendHeld();
  }
}

bool Line::WriteConnection() {
  if (state_ != State::kConnected) return false;
  if (websocket_.Started()) FrameMessages();
  if (sending_.Empty()) {
    if (websocket_.Started() && websocket_.Closed()) {
      Disconnect();
      return true;
    }
    return false;
  }
  using SendRing = ByteRing<kSendBufferSize>;
  SendRing::Run runs[SendRing::kRunsMax];
  const int count = sending_.Runs(runs);
  struct iovec pieces[SendRing::kRunsMax];
  for (int i = 0; i < count; ++i) pieces[i] = {const_cast<uint8_t*>(runs[i].data), runs[i].size};
  ssize_t written;
  do {
    if (socket_) {
      struct msghdr message = {};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<size_t>(count);
      written = sendmsg(outFd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
      written = writev(outFd_, pieces, count);
    }
  } while (written < 0 && errno == EINTR);
  if (written > 0) {
    sending_.Drop(static_cast<size_t>(written));
    UpdateSendHeld();
    sentAt_ = clock_();
    return true;
  }
  if (written == 0 || WouldBlock(errno)) return false;
  Lose();  // a reset connection, a closed pipe (EPIPE), a terminal hung up
  return true;
}

void Line::Send(uint8_t byte) {
  if (state_ != State::kConnected) return;
  if (EmulatesModem()) {
    const bool toCaller = modem_.Send(byte, clock_());
    ActOnModem();
    if (!toCaller || state_ != State::kConnected) return;
  }
  // Without flow control a full buffer overruns: the byte is lost whole.
  if (sending_.Room() < kEncodedMax) return;
  // The first byte after a quiet spell (the echo of a key, mostly) goes out at once: the
  // machine sends what the door wrote when the door next looks for a key, and a door may
  // write a line or two before it does, while the caller waits for the echo.
  const bool afterQuiet = sending_.Empty() && clock_() - sentAt_ >= kQuietSendNanos;
  const Utf8Form& form = Cp437AsUtf8(byte);
  const uint8_t* bytes = speaksUtf8_ ? form.bytes : &byte;
  const size_t length = speaksUtf8_ ? form.length : 1;
  if (websocket_.Started()) {
    if (messageLength_ + length > kMessageMax) FrameMessages();
    if (messageLength_ + length > kMessageMax) return;  // overrun: the byte is lost whole
    for (size_t i = 0; i < length; ++i) buffers_->message[messageLength_++] = bytes[i];
    UpdateSendHeld();
  } else if (telnet_.Started())
    telnet_.Send(bytes, length);
  else
    Queue(bytes, length);
  if (afterQuiet && WriteConnection()) sched_yield();
}

bool Line::ReceiveReady() { return rts_ && (modem_.AnswerWaiting() || !received_.Empty()); }

uint8_t Line::Receive() {
  if (modem_.AnswerWaiting()) return modem_.TakeAnswer();
  if (received_.Empty()) return 0;
  return received_.Pop();
}

void Line::SetModemOutputs(bool dtr, bool rts) {
  if (dtr && state_ == State::kClosed && raiseHook_ != nullptr) raiseHook_(comIndex_, raiseContext_);
  dtr_ = dtr;
  rts_ = rts;
  if (state_ != State::kConnected) return;
  if (IsTty()) {
    PresentModemOutputs();
    return;
  }
  modem_.SetDtr(dtr, clock_());
  ActOnModem();
}

hw::ModemInputs Line::ModemStatus() {
  hw::ModemInputs in;
  if (state_ == State::kClosed) return in;
  // The modem's clock matters only while DTR is held low; a status read costs no clock read
  // otherwise.
  if (state_ == State::kConnected && EmulatesModem() && modem_.NextDeadline() != kNoDeadline) {
    modem_.Tick(clock_());
    ActOnModem();
  }
  const bool connected = state_ == State::kConnected;
  in.cts = !sendHeld_;
  if (UsesModemLines()) {
    in.dcd = connected && (modemBits_ & TIOCM_CAR) != 0;
    in.cts = in.cts && (modemBits_ & TIOCM_CTS) != 0;
    in.dsr = connected && (modemBits_ & TIOCM_DSR) != 0;
    in.ri = connected && (modemBits_ & TIOCM_RNG) != 0;
  } else {
    in.dcd = connected;
    in.dsr = true;
  }
  return in;
}

void Line::SetFormat(uint32_t divisor, uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
  if (state_ == State::kConnected && IsTty()) ApplyFormat();
}

void Line::ApplyFormat() {
  for (int i = 0; i < savedCount_; ++i) {
    if (!saved_[i].terminal) continue;
    struct termios modes = saved_[i].modes;
    SetSerialModes(modes, divisor_, lcr_);
    tcsetattr(saved_[i].fd, TCSANOW, &modes);
  }
}

bool Line::PollModemLines() {
  int bits = 0;
  if (!modemControl_->Get(inFd_, bits)) return false;
  const bool changed = ((bits ^ modemBits_) & kWatchedModemLines) != 0;
  modemBits_ = bits;
  return changed;
}

void Line::PresentModemOutputs() {
  if (!UsesModemLines() || state_ != State::kConnected) return;
  const int up = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
  const int down = (TIOCM_DTR | TIOCM_RTS) & ~up;
  if (up != 0) modemControl_->Raise(inFd_, up);
  if (down != 0) modemControl_->Lower(inFd_, down);
}

void Line::ActOnModem() {
  if (state_ == State::kConnected && modem_.HangUpWanted()) HangUp();
}

// What the connection takes at once still reaches the caller; the rest goes with the call.
bool Line::Unsent() const {
  return !sending_.Empty() || messageLength_ > 0 || (websocket_.Started() && !websocket_.Closed());
}

void Line::HangUp() {
  if (websocket_.Started() && !websocket_.Closing()) {
    FrameMessages();
    if (messageLength_ == 0) websocket_.EndCall();
  }
  WriteConnection();
  if (state_ != State::kConnected) return;
  Disconnect();
}

void Line::Disconnect() {
  if (socket_) shutdown(outFd_, SHUT_RDWR);
  if (inFd_ != outFd_ && IsSocket(inFd_)) shutdown(inFd_, SHUT_RDWR);
  Lose();
}

void Line::Lose() {
  uint8_t rest = 0;
  if (speaksUtf8_ && utf8_.Finish(rest) == 1) received_.Push(rest);
  state_ = State::kEnded;
  lostUnreported_ = true;
  sending_.Clear();
  sendHeld_ = false;
  ReleaseDescriptors();
}

}  // namespace pc
