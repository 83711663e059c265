// The signals that end a run from outside (Ctrl-C, kill, a closed terminal or
// pipe) are caught while it runs, so every way out passes the same shutdown:
// the trace is finished, then the process exits with 128 + the signal.
#pragma once

namespace vboard {

class stop_signals {
public:
    stop_signals();  // SIGINT, SIGTERM, SIGHUP and SIGPIPE, until destroyed
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;
    ~stop_signals();

    // The first signal caught, or 0.
    int caught() const;
    // The conventional exit status for it: 128 + the signal number.
    int exit_status() const { return 128 + caught(); }
};

}  // namespace vboard
