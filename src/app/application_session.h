#pragma once

#include <memory>

namespace varnook::frontend {
class MainWindow;
}

namespace varnook::app {

// Everything one run of the application holds: the core's lanes, the front
// end's services and task runner, the shell and its window. `main` and the
// start-up benchmark build the very same thing through this.
class ApplicationSession {
 public:
  ApplicationSession();   // needs a QApplication
  ~ApplicationSession();  // close(), then tears down in order

  ApplicationSession(const ApplicationSession&) = delete;
  ApplicationSession& operator=(const ApplicationSession&) = delete;

  // Shows the window and runs the shell's start-up sequence.
  void start();
  // Closing: queued core work is answered at once, children and HTTP
  // exchanges give up, then every task is stopped and joined before the
  // state they report to goes away. Safe to call twice.
  void close();

  frontend::MainWindow& window();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace varnook::app
