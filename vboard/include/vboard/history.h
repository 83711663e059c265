// The last bytes of an endless stream, as a terminal's scrollback keeps
// them: positions count from the stream's start, the text holds at least the
// last `keep` bytes and never more than twice that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vboard {

class byte_history {
public:
    static constexpr std::size_t default_keep = 1 << 20;

    explicit byte_history(std::size_t keep = default_keep) : keep_(keep) {}

    void push(char c)
    {
        if (text_.size() >= 2 * keep_) {
            const std::size_t drop = text_.size() - keep_;
            text_.erase(0, drop);  // once per keep_ bytes: amortised constant
            base_ += drop;
        }
        text_.push_back(c);
    }

    const std::string& text() const { return text_; }
    // Stream position of text()[0], and one past its last byte.
    std::uint64_t base() const { return base_; }
    std::uint64_t end() const { return base_ + text_.size(); }

private:
    std::size_t keep_;
    std::uint64_t base_ = 0;
    std::string text_;
};

}  // namespace vboard
