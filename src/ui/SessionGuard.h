#pragma once
// The desktop session and a run: while the procedures write a panel, stopping would leave it
// halfway. During a run the session manager is asked to wait (the session manager protocol's
// interaction cancelled, and an inhibitor held on the session bus, whose reason the desktop shows
// in its log-out dialog); if the session ends all the same (the session manager's "die", which Qt
// delivers as a Quit event), the run stops at its next safe point, recorded as interrupted by the
// end of the session, and the program quits.

#include <QObject>
#include <QString>

class QSessionManager;

// Held for a run: asks the desktop, through the session bus when there is one, not to end the
// session. Neither taking nor giving back waits for the bus: the window thread goes on at once.
class TSessionInhibitor final {
 public:
  // window: the main window's X11 id (0 when it has none), which the desktop names in its dialog.
  explicit TSessionInhibitor(unsigned long long window);
  ~TSessionInhibitor();
  TSessionInhibitor(const TSessionInhibitor&) = delete;
  TSessionInhibitor& operator=(const TSessionInhibitor&) = delete;

 private:
  class TRequest;
  TRequest* m_request = nullptr;  // owned by the event loop once given back (it may still await a reply)
};

// Installed once on the application: refuses the session's end during a run and turns the session
// manager's Quit during a run into a stop at the next safe point.
class TSessionGuard final : public QObject {
 public:
  TSessionGuard();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CommitData(QSessionManager& manager);
};
