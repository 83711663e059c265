// The live view: the board paced to real time on this thread, a small HTTP
// server on its own threads for the page and for scripts. Requests reach the
// board through a queue and run between slices, so the board stays
// single-threaded; tabs hear the board through one ring and never hold it up.
#pragma once

#include "vboard/session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vboard::web {

struct live_options {
    std::uint16_t port = 0;               // 0: a free one
    std::string listen = "127.0.0.1";
    std::string root;                     // the page's files; empty: found next to vboard
    std::optional<time_ps> limit;         // stop after this much virtual time
    double rate = 1.0;                    // virtual s per wall s; 0 paused, infinity flat out
};

// The page's files: $VBOARD_WEB, else <prefix>/share/vboard/web next to
// <prefix>/bin/vboard. Empty when neither holds index.html.
std::string find_page_root();

// "pause", "0.1", "1", "10", "max" (also "0.1x", ...); throws
// std::invalid_argument with the choices.
double parse_rate(std::string_view text);

class live_view {
public:
    // Binds the port at once; throws std::runtime_error when it cannot.
    live_view(session& s, live_options options);
    ~live_view();
    live_view(const live_view&) = delete;
    live_view& operator=(const live_view&) = delete;

    const std::string& url() const { return url_; }
    std::uint16_t port() const { return port_; }

    // Runs the board until stop() says so or the limit is reached; after
    // every slice, after_slice() (the console's flush).
    void run(const std::function<bool()>& stop, const std::function<void()>& after_slice);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
    std::string url_;
    std::uint16_t port_ = 0;
};

}  // namespace vboard::web
