#pragma once

// Process-level wiring of the entry point.

class QMainWindow;

// Routes SIGTERM, SIGINT and SIGHUP, and the session manager's request to
// save, to the window's ordinary close and save paths.
void install_shutdown_handlers(QMainWindow& window);
