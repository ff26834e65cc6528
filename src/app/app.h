#pragma once

// Process-level wiring of the entry point.

class TavriMainWindow;

// Routes SIGTERM, SIGINT and SIGHUP to the end of the session (every memo
// saved, nothing asked), and
// the session manager's request to save to a save of every memo and the
// session, so a logout or `kill` loses nothing.
void install_shutdown_handlers(TavriMainWindow& window);

// The whole start, returning the process's exit status: --help and --version
// before anything else, then the toolkit (which takes its own arguments), the
// one-instance guard, the window, and the files named on the command line.
int run_tavri(int& argc, char** argv);
