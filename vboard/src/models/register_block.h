// The plumbing every register-mapped model shares: find the register (an
// undeclared one, or a write to a bit nobody models, stops the run naming
// it), bring what time changes up to date, let the access through the
// block's clock gate, then hand the model the whole word. A narrow access
// sees and changes only its bytes of the word.
#pragma once

#include "models/clock_control.h"
#include "vboard/registers.h"

#include <optional>
#include <string>

namespace vboard {

// One write, as the model gets it.
struct reg_write {
    std::uint32_t offset;    // of the access, for messages
    std::uint32_t word;      // offset of the register
    std::uint32_t next;      // the register with the access merged into its writable bits
    std::uint32_t incoming;  // the bits the access wrote, in place in the word
    std::uint32_t mask;      // the bits of the word the access covers
    std::uint32_t value;     // as the core wrote it
    unsigned size;
};

class register_block : public peripheral {
public:
    std::string_view name() const override { return regs_.block(); }

    std::uint32_t read(std::uint32_t offset, unsigned size) final
    {
        regs_.locate(offset, size, false);
        refresh();
        if (gate_ && !gate_->admit(false, offset))
            return 0;
        const std::uint32_t v = narrow(read_word(offset & ~3u), offset, size);
        regs_.after_read(offset, size);
        return v;
    }

    // The debugger's read: the word as read() gives it, without what reading
    // does (read-to-clear bits stay set; read_word skips its actions while
    // debugger_read() says so), and an unclocked block reads 0 unwarned.
    std::uint32_t peek(std::uint32_t offset, unsigned size) final
    {
        regs_.locate(offset, size, false);
        refresh();  // catching up with time is no action: any later access does the same
        if (gate_ && !gate_->clocked())
            return 0;
        struct flag {
            bool& f;
            ~flag() { f = false; }
        } peeking{peeking_ = true};
        return narrow(read_word(offset & ~3u), offset, size);
    }

    void write(std::uint32_t offset, std::uint32_t value, unsigned size) final
    {
        const auto access = regs_.locate(offset, size, true);
        refresh();
        const std::uint32_t next = regs_.merged(offset, value, size);  // checks the bits
        if (gate_ && !gate_->admit(true, offset))
            return;
        write_word({offset, offset & ~3u, next, (value << access.shift) & access.mask, access.mask, value, size});
    }

protected:
    register_block(register_file regs, std::optional<clock_gate> gate) : regs_(std::move(regs)), gate_(std::move(gate)) {}

    // Registers that time changes, brought up to date before any access.
    virtual void refresh() {}
    // The word as software reads it (and what reading it does); by default the stored value.
    virtual std::uint32_t read_word(std::uint32_t word) { return regs_.value(word); }
    // By default the merged word is stored.
    virtual void write_word(const reg_write& w) { regs_.value(w.word) = w.next; }
    // read_word answers a debugger: it must leave the block as it was.
    bool debugger_read() const { return peeking_; }

    register_file regs_;
    std::optional<clock_gate> gate_;

private:
    bool peeking_ = false;
};

}  // namespace vboard
