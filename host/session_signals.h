#pragma once

#include <termios.h>

namespace host {

// The signals that end a session (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM) turned
// into a request the session looks at, so that it can end in order: files written, terminals
// and devices put back. A second signal while it is still ending cuts short only what waits
// (a message to a standard error that takes nothing); a third ends the process at once, after
// putting back the terminal settings remembered here.
class SessionSignals {
  public:
    // Installs the handlers and lets the signals through where whoever started us held them
    // back; before anything else, so that none finds the default action.
    SessionSignals();
    ~SessionSignals();  // puts the default actions back, unless the status is settled
    SessionSignals(const SessionSignals&) = delete;
    SessionSignals& operator=(const SessionSignals&) = delete;

    // The first signal that came, 0 while none has; and the word that holds it, for a loop
    // that looks at it more often than a call is worth.
    static int pending();
    static const volatile int* pendingWord();
    // Whether a second one came: a wait that a signal interrupts gives up then.
    static bool cutShort();
    // "SIGTERM" and the like.
    static const char* name(int sig);
    // Readable once a signal has come (-1 when no handlers are installed): a wait that blocks
    // polls it beside its own descriptor, so a signal that comes just before the wait starts
    // still ends it.
    static int wakeFd();

    // The status is final: the report holds it. A signal from now on changes nothing, the
    // handlers stay to the end of the process (no default action can end it otherwise), and
    // the emergency exit ends it with this status too.
    static void settle(int status);

    // Terminal settings that the emergency exit puts back; a handful of slots (the console and
    // the serial devices). Forget them once they are restored.
    static void rememberTerminal(int fd, const termios& state);
    static void forgetTerminal(int fd);
};

}  // namespace host
