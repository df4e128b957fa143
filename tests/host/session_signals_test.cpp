// The session's signals at the very end: once the status is settled (the report holds it),
// no signal ends the process otherwise. Each case runs in a child of its own, with real signals.
#include "host/session_signals.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

namespace {

// The child's exit status, or 128 + the signal that ended it.
int inAChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

TEST(SessionSignals, OnceTheStatusIsSettledNoSignalEndsTheProcessOtherwise) {
    struct Case {
        const char* what;
        int signals;
        bool destroyed;  // the signals come after the session's signals are gone
        int status;
    };
    for (const Case& c :
         {Case{"one, while it ends", 1, false, 3}, Case{"three: the emergency exit", 3, false, 3},
          Case{"one after the handlers' owner is gone", 1, true, 3},
          Case{"three after it is gone", 3, true, 3}}) {
        EXPECT_EQ(inAChild([&] {
                      auto signals = std::make_unique<host::SessionSignals>();
                      host::SessionSignals::settle(3);
                      if (c.destroyed) signals.reset();
                      for (int i = 0; i < c.signals; ++i) ::raise(SIGHUP);
                      return 3;
                  }),
                  c.status)
            << c.what;
    }
    // Unsettled, the third still ends it at once as the signal's, and the default actions
    // come back with the owner's end.
    EXPECT_EQ(inAChild([] {
                  host::SessionSignals signals;
                  for (int i = 0; i < 3; ++i) ::raise(SIGTERM);
                  return 0;
              }),
              128 + SIGTERM);
    EXPECT_EQ(inAChild([] {
                  { host::SessionSignals signals; }
                  ::raise(SIGHUP);
                  return 0;
              }),
              128 + SIGHUP);
}

}  // namespace
