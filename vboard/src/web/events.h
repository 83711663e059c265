// What the page hears while the board runs: console bytes and pin edges,
// gathered on the board's thread and handed to the tabs in batches.
#pragma once

#include "vboard/board.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vboard::web {

// Board thread only. Keeps the edges of the watched pins and the console
// bytes since the last take(); a pin that toggles faster than the page can
// draw keeps its first edges and only a count of the rest.
class recorder {
public:
    static constexpr std::size_t max_edges_per_batch = 600;

    recorder(board& b, const std::vector<std::string>& pins);
    recorder(const recorder&) = delete;
    recorder& operator=(const recorder&) = delete;

    struct pin_edges {
        std::string pin;
        std::vector<std::pair<time_ps, bool>> edges;
        std::size_t more = 0;  // edges past the cap, not kept
    };
    struct batch {
        std::string console;
        std::vector<pin_edges> pins;  // only the pins that moved
    };
    batch take();

private:
    board& board_;
    std::vector<pin_edges> pins_;
    std::string console_;
};

// Messages for the event stream, one ring shared by every tab. The board
// thread publishes and never waits for a tab; a tab that falls behind the
// ring skips ahead and is told so.
class broadcaster {
public:
    static constexpr std::size_t ring_size = 512;

    void publish(std::string message);
    // Sequence number of the newest message, 0 before the first.
    std::uint64_t last() const;
    // Waits up to timeout for messages after cursor;
    // false once closed. *skipped tells that messages were lost to the ring.
    bool next(std::uint64_t& cursor, std::vector<std::string>& out, bool& skipped,
              std::chrono::milliseconds timeout);
    void close();
    std::size_t listeners() const { return listeners_.load(); }

    // Counts a tab while it is attached.
    class listener {
    public:
        explicit listener(broadcaster& b) : b_(b) { ++b_.listeners_; }
        ~listener() { --b_.listeners_; }
        listener(const listener&) = delete;
        listener& operator=(const listener&) = delete;

    private:
        broadcaster& b_;
    };

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ring_;
    std::uint64_t last_ = 0;  // sequence number of ring_.back()
    bool closed_ = false;
    std::atomic<std::size_t> listeners_{0};
};

}  // namespace vboard::web
