#pragma once
// A COM port's line: the real connection behind a UART (standard input and output, an
// inherited descriptor, a telnet caller, a call out, a serial port) and the modem at its far
// end. On the way in: connection, telnet, WebSocket frames or rlogin's window records taken
// out, UTF-8 to CP437, a receive
// buffer the UART reads while RTS lets it. On the way out: the modem's command mode, CP437 to
// UTF-8, telnet or a text message in a frame, a send buffer written when the connection takes
// it, with CTS low while it is nearly full.

#include <poll.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/host/byte_ring.h"
#include "platform/host/line_charset.h"
#include "platform/host/line_modem.h"
#include "platform/host/line_rlogin.h"
#include "platform/host/line_telnet.h"
#include "platform/host/line_text.h"
#include "platform/host/line_websocket.h"
#include "platform/host/serial_device.h"
#include "platform/host/settings.h"
#include "platform/hw/serial_line.h"

namespace pc {

using MonotonicClock = int64_t (*)();  // nanoseconds
// Called when the UART first raises DTR on a line not yet open: the door is taking the port,
// and the host opens the connection then (a muting write to a neighbour's MCR is no reason).
using RaiseHook = void (*)(int comIndex, void* context);

class Line : public hw::SerialLine, private TelnetCodec::Sink, private WebSocketCodec::Sink {
 public:
  static constexpr size_t kReceiveBufferSize = 4096;
  static constexpr size_t kSendBufferSize = 16384;
  // CTS drops when the send buffer holds this much (room left for the UART's FIFO, even at
  // three UTF-8 bytes per character and 0xFF doubled), and comes back at the low mark.
  static constexpr size_t kSendHighWater = 12288;
  static constexpr size_t kSendLowWater = 4096;
  // On a WebSocket line the door's text gathers here and goes out as one message.
  static constexpr size_t kMessageMax = 4096;
  static constexpr int kWaitDescriptorsMax = 2;
  static constexpr int64_t kNoDeadline = INT64_MAX;

  // The bytes between the connection and the UART. No initialiser: a byte is written before it
  // is read, and only the pages a line carries bytes through become resident.
  struct Buffers {
    ByteRing<kReceiveBufferSize>::Storage received;
    ByteRing<kSendBufferSize>::Storage sending;
    uint8_t message[kMessageMax];
  };

  // modemControl: how a tty: line reaches its port's modem lines (a test gives a fake).
  // buffers: the owner's, kept apart from the line's fields (a machine keeps the buffers of all
  // its lines after the lines, so that the fields of a line never used share their pages with
  // the others'); a line given none makes its own.
  explicit Line(ModemControl& modemControl = SystemModemControl(), Buffers* buffers = nullptr)
      : modemControl_(&modemControl),
        ownBuffers_(buffers == nullptr ? new Buffers : nullptr),
        buffers_(buffers == nullptr ? ownBuffers_.get() : buffers) {}
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() override { Close(); }

  // Nothing is opened yet. comIndex 0 is COM1.
  void Configure(int comIndex, const LineSetting& setting, MonotonicClock clock);
  void SetRaiseHook(RaiseHook hook, void* context) {
    raiseHook_ = hook;
    raiseContext_ = context;
  }
  // The one line for the sysop on where the line goes, as "COM1: waiting for a caller on
  // 127.0.0.1:2323"; after Listen it shows the port the system gave.
  void Describe(char* out, size_t size) const;

  // listen: binds and listens; Open does it when it has not been done. False with a one-line
  // reason in why. Other kinds: nothing to do.
  bool Listen(char* why, size_t whySize);
  // Makes the connection: listen waits for its one caller as long as it takes (a stop signal
  // ends the wait: false, and the signal stays pending for the machine), connect calls out,
  // stdio, fd:N and tty:PATH take their descriptors. A descriptor that is a terminal is set raw
  // for the visit, its modes and file flags saved. With charset=auto the terminal is then asked
  // its character set (line_charset.h), for at most about 300 ms. False with a one-line reason
  // in why, as "connect:127.0.0.1:9: Connection refused".
  bool Open(char* why, size_t whySize);
  // Whether the caller's terminal speaks UTF-8: as set, or as the asking found.
  bool SpeaksUtf8() const { return speaksUtf8_; }
  // The line's kind, its far end and its character set with how it was chosen. Meaningful once
  // the line is open.
  void DescribeCaller(CallerLine& out) const;
  // From a successful Open until Close, whether or not the caller is still there.
  bool IsOpen() const { return state_ != State::kClosed; }
  // Whether the line reads or writes the terminal behind fd (stdio, fd:1, a tty: path of the
  // same device): the machine then keeps the sysop's screen and keys off it.
  bool UsesTerminalOf(int fd) const;
  // Whether bytes written to fd reach the caller: fd is the line's terminal, or the socket or
  // pipe the connection runs on. Meaningful once the line is open.
  bool Reaches(int fd) const;

  // What to wait on, at most kWaitDescriptorsMax: the input descriptor, with POLLIN only
  // while the line may read (with no events otherwise, so that a hang-up still wakes the
  // wait), and the output descriptor with POLLOUT while output waits; one entry when both
  // are one descriptor. Returns how many it filled.
  int WaitDescriptors(struct pollfd* out, int room) const;
  // Without blocking: reads what the connection has while RTS lets the UART take bytes and
  // there is room, writes what waits, runs the modem's timers, reads a serial port's modem
  // lines. True when any byte moved or a modem line changed.
  bool Pump();
  // Writes the waiting output the connection takes now, in one gathered write. True when
  // bytes went out.
  bool Flush();
  // The next moment the modem has work by time alone (DTR held low reaching 100 ms), or
  // kNoDeadline.
  int64_t NextDeadline() const;
  // Gives the connection a last moment for the waiting output (at most about a second),
  // then terminal modes and file flags back as they were and the descriptors closed; standard
  // input and output are not closed, only restored. Lines opened on one terminal close in the
  // reverse order of their opening.
  void Close();

  // hw::SerialLine
  void Send(uint8_t byte) override;
  bool ReceiveReady() override;
  uint8_t Receive() override;
  void SetModemOutputs(bool dtr, bool rts) override;
  hw::ModemInputs ModemStatus() override;
  void SetFormat(uint32_t divisor, uint8_t lcr) override;
  bool Paced() const override { return setting_.pace; }

 private:
  enum class State {
    kClosed,
    kConnected,
    kEnded,  // the call is over (hang-up, end of file, reset); open until Close
  };

  // A descriptor as the line found it.
  struct Saved {
    int fd = -1;
    int flags = 0;
    bool terminal = false;
    struct termios modes = {};
  };

  static constexpr int kSavedMax = 2;
  static constexpr size_t kNameMax = kSettingPathMax + 16;

  // TelnetCodec::Sink
  void FromCaller(const uint8_t* bytes, size_t length) override;
  void ToCaller(const uint8_t* bytes, size_t length) override;
  void CharsetAnswered(TelnetCharset answer) override;
  // WebSocketCodec::Sink
  size_t Room() const override { return sending_.Room(); }

  void Name(char* out, size_t size) const;
  void Refuse(char* why, size_t whySize, const char* reason) const;
  int FirstSocket(bool listening, char* why, size_t whySize) const;
  bool OpenDescriptors(char* why, size_t whySize);
  bool WaitForCaller(char* why, size_t whySize);
  bool Connect(char* why, size_t whySize);
  void TakeDescriptors(int in, int out, bool owned);
  void PrepareDescriptors();
  void Save(int fd);
  void ReleaseDescriptors();
  bool IsTty() const { return setting_.kind == LineKind::kTty; }
  bool EmulatesModem() const { return !IsTty(); }
  bool UsesModemLines() const { return IsTty() && hasModemLines_; }

  bool MayRead() const;
  size_t ReadRoom() const;
  bool ReadConnection();
  bool CheckHangUp();
  void FromConnection(const uint8_t* bytes, size_t length);
  void FromRlogin(const uint8_t* bytes, size_t length);
  void Arrived(const uint8_t* bytes, size_t length);
  void AskCharset();
  void Store(const uint8_t* bytes, size_t length);
  void Queue(const uint8_t* bytes, size_t length);
  bool WriteConnection();
  void FrameMessages();
  // Whether something the door wrote has not reached the connection yet: bytes, a message not
  // framed, or a WebSocket call not closed.
  bool Unsent() const;
  void UpdateSendHeld();
  bool PollModemLines();
  void PresentModemOutputs();
  void ApplyFormat();
  void ActOnModem();
  void HangUp();
  void Disconnect();
  void Lose();

  ModemControl* modemControl_;
  std::unique_ptr<Buffers> ownBuffers_;
  Buffers* buffers_;
  LineSetting setting_;
  int comIndex_ = 0;
  MonotonicClock clock_ = nullptr;
  RaiseHook raiseHook_ = nullptr;
  void* raiseContext_ = nullptr;

  State state_ = State::kClosed;
  bool lostUnreported_ = false;  // the call ended outside Pump, which has not said so yet
  int listenFd_ = -1;
  uint16_t boundPort_ = 0;  // the port listened on, once listening
  int inFd_ = -1;
  int outFd_ = -1;
  bool ownsDescriptors_ = false;
  bool socket_ = false;
  Saved saved_[kSavedMax];
  int savedCount_ = 0;

  bool dtr_ = false;
  bool rts_ = false;
  uint32_t divisor_ = 0;
  uint8_t lcr_ = 0;
  bool hasModemLines_ = false;
  int modemBits_ = 0;

  bool speaksUtf8_ = false;
  CharsetFrom charsetFrom_ = CharsetFrom::kSetting;
  CharsetQuestion* question_ = nullptr;  // while the terminal is asked

  LineModem modem_;
  TelnetCodec telnet_;
  RloginFilter rlogin_;
  WebSocketCodec websocket_;
  size_t messageLength_ = 0;  // the door's text waiting in buffers_->message
  Utf8Reader utf8_;
  ByteRing<kReceiveBufferSize> received_{buffers_->received};
  ByteRing<kSendBufferSize> sending_{buffers_->sending};
  bool sendHeld_ = false;  // CTS low: the send buffer reached its high mark
  int64_t sentAt_ = 0;     // the clock when bytes last went to the connection
};

}  // namespace pc
