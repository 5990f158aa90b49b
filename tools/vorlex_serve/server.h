#pragma once
// The door server: listeners, each caller's handshake (a telnet name, an rlogin handshake) until
// its door starts, the doors it started, the bounds, and the signals that stop it, all on one
// event loop. A caller's bytes pass through the server only until the door has the socket.

#include <sys/types.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/vorlex_serve/bbs_list.h"
#include "tools/vorlex_serve/event_loop.h"
#include "tools/vorlex_serve/handshake.h"
#include "tools/vorlex_serve/listeners.h"
#include "tools/vorlex_serve/name_entry.h"
#include "tools/vorlex_serve/visit_record.h"
#include "tools/vorlex_serve/web_handshake.h"
#include "tools/vorlex_serve/web_page.h"

namespace serve {

struct ServerSettings {
  std::string home;     // absolute
  std::string log;      // the log file, empty for none
  std::string doorLog;  // VORLEX_LOG for the doors
  std::string doorPath;
  std::vector<std::string> doorArgs;
  int nodes = 64;
  int perAddress = 4;
  int perBbs = 16;
  int loginSeconds = 60;
  size_t loginBytes = 4096;
  Charset charset = Charset::kAuto;
  int minutes = 30;
  std::string webFolder;                // the browser page's files, empty when there are none
  std::vector<std::string> webOrigins;  // empty: the page's own
};

class Server final : private EventLoop::FileHandler, private EventLoop::TimerHandler {
 public:
  explicit Server(ServerSettings settings);
  ~Server() override;

  // Takes the listeners, reads BBSES, blocks the signals it takes through a signalfd. False
  // with a message.
  bool Start(std::vector<Listener> listeners, std::string& error);
  // Serves until stopped and every visit has ended; the exit code.
  int Run();

  // One line for the sysop: standard error and the log.
  void Log(int node, const std::string& text) const;

 private:
  // A connection whose door has not started yet.
  struct Caller {
    int fd = -1;
    Protocol protocol = Protocol::kTelnet;
    std::string address;
    std::string shown;  // "telnet 127.0.0.1:40000"
    std::unique_ptr<Handshake> machine;
    bool addressCounted = false;  // against perAddress_
    std::string bbsPlace;         // the BBS whose place it holds, once its handshake names one
    bool page = false;            // a browser's connection for the page, not yet a caller
  };
  // A refused connection given a moment for its last line: read and dropped until it closes.
  struct Lingering {
    int fd = -1;
  };
  struct Door {
    pid_t pid = 0;
    bool countsAddress = false;  // a telnet caller's
    std::string address;
    std::string tag;  // a BBS's caller's: counts against the BBS
    VisitFacts facts;
  };
  enum class Role : uint8_t { kNone, kListener, kCaller, kLingering, kSignals };
  struct FdRole {
    Role role = Role::kNone;
    int index = 0;
  };

  void OnFile(int fd, uint32_t events) override;
  void OnTimer(int timer) override;

  void SetRole(int fd, Role role, int index);
  void Accept(int listener);
  void PauseAccepting();
  void ResumeAccepting();
  void NewCaller(int fd, Protocol protocol);
  void Dismiss(int fd, Protocol protocol, const std::string& shown, const std::string& line, const std::string& why);
  void Linger(int fd);
  void EndLingering(int index);
  void ReadCaller(int index);
  bool FlushCaller(int index);
  void Advance(int index);
  void DropCaller(int index, const std::string& why, const char* line);
  // The caller's slot, descriptor role and deadline given up (the socket stays open); its
  // places in the bounds too, unless its door takes them over.
  void ReleaseCaller(int index, bool toDoor);
  bool TakeBbsPlace(int index, const Bbs& bbs);
  Admission AdmitBrowser(int index);
  void StartVisit(int index);
  void Signals();
  void Reap();
  void Stop(int signo);
  void ReadBbses(bool atStart, std::string& error);

  ServerSettings settings_;
  EventLoop loop_;
  std::vector<Listener> listeners_;
  bool accepting_ = true;
  int acceptTimer_ = -1;
  int signalFd_ = -1;
  BbsList bbses_;
  std::string bbsesPath_;

  std::vector<Caller> callers_;
  std::vector<int> callerTimers_;
  int callerCount_ = 0;  // callers giving a name or a handshake; page connections apart
  int pageCount_ = 0;
  int pagesMax_ = 0;
  std::unordered_map<std::string, int> pagesPerAddress_;
  WebPage page_;
  WebSite site_;
  std::vector<Lingering> lingering_;
  std::vector<int> lingerTimers_;
  std::vector<Door> doors_;  // node N at N-1
  int doorCount_ = 0;
  std::unordered_map<std::string, int> perAddress_;
  std::unordered_map<std::string, int> perBbs_;
  std::vector<FdRole> roles_;

  int stopSignals_ = 0;
};

}  // namespace serve
