// The bus: hands every access to the model of the peripheral at its address.
#pragma once

#include "vboard/time.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

// A run-stopping fault: an access nobody models, a value the model refuses.
class bus_error : public std::runtime_error {
public:
    explicit bus_error(const std::string& what) : std::runtime_error(what) {}
};

std::string hex32(std::uint32_t v);

class peripheral {
public:
    virtual ~peripheral() = default;
    virtual std::string_view name() const = 0;
    // offset from the block's base; size 1, 2 or 4. Unmodelled registers throw bus_error.
    virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
    // What a debugger reads: the register as read() would return it, without
    // the read's actions (a read-to-clear flag stays set, a received byte
    // stays unread, an unclocked block reads 0 and warns nobody). A model
    // that offers no such view throws bus_error.
    virtual std::uint32_t peek(std::uint32_t offset, unsigned size);
    // For a register that only time changes while nobody writes (a status
    // flag being polled): the time at which its value may next change, or
    // nullopt when only an access can change it. Lets a polling loop skip
    // ahead without changing what it reads.
    virtual std::optional<time_ps> poll_hint(std::uint32_t /*offset*/) { return std::nullopt; }
};

class bus {
public:
    void map(std::uint32_t base, std::uint32_t size, peripheral& p);

    struct target {
        peripheral* model;
        std::uint32_t offset;
    };
    // Throws bus_error naming the address when no model claims it.
    target find(std::uint32_t address, unsigned size, bool write);
    std::optional<target> try_find(std::uint32_t address);

    // A user's own image may touch what nobody models: with this set, such an
    // access is told once per address and the run goes on (a read gives 0, a
    // refused write changes nothing). Unset, it stops the run.
    void tolerate_unmodelled(std::function<void(const std::string&)> warn) { tolerate_ = std::move(warn); }

    std::uint32_t read(std::uint32_t address, unsigned size);
    void write(std::uint32_t address, std::uint32_t value, unsigned size);
    // The debugger's read: peripheral::peek, unseen by the spy.
    std::uint32_t peek(std::uint32_t address, unsigned size);

    // Sees every access made through read() and write(), after it happened
    // (tests count polls with it; a debugger could log with it).
    struct access {
        std::uint32_t address;
        std::uint32_t value;
        unsigned size;
        bool write;
    };
    void spy(std::function<void(const access&)> fn) { spy_ = std::move(fn); }

    struct region {
        std::uint32_t base, size;
        peripheral* model;
    };
    const std::vector<region>& regions() const { return regions_; }

private:
    std::vector<region> regions_;  // sorted by base
    const region* last_ = nullptr;
    std::function<void(const access&)> spy_;
    std::function<void(const std::string&)> tolerate_;
    std::vector<std::uint32_t> told_;  // addresses already warned about

    bool tolerated(const bus_error& e, std::uint32_t address, const char* outcome);
};

}  // namespace vboard
