#pragma once

// Process-level wiring of the entry point.

class TavriMainWindow;

// Routes SIGTERM, SIGINT and SIGHUP to the window's ordinary close path, and
// the session manager's request to save to a save of every memo and the
// session, so a logout or `kill` loses nothing.
void install_shutdown_handlers(TavriMainWindow& window);
