#pragma once

#include <termios.h>

namespace host {

// The signals that end a session (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM) turned
// into a request the session looks at, so that it can end in order: files written, terminals
// and devices put back. A second signal while it is still ending ends the process at once,
// after putting back the terminal settings remembered here.
class SessionSignals {
  public:
    SessionSignals();   // installs the handlers
    ~SessionSignals();  // puts the default actions back
    SessionSignals(const SessionSignals&) = delete;
    SessionSignals& operator=(const SessionSignals&) = delete;

    // The first signal that came, 0 while none has.
    static int pending();
    // "SIGTERM" and the like.
    static const char* name(int sig);

    // Terminal settings that the emergency exit puts back; a handful of slots (the console and
    // the serial devices). Forget them once they are restored.
    static void rememberTerminal(int fd, const termios& state);
    static void forgetTerminal(int fd);
};

}  // namespace host
