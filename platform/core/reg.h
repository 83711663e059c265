// Register cell types used by every device header.
//
// On the chip a register is a volatile word at its address. In the host
// build (VB_NATIVE) it is a proxy whose loads and stores go to the virtual
// board's bus with the register's own address; it never touches its storage,
// which is only there to keep the peripheral block's layout.
#ifndef PLATFORM_CORE_REG_H
#define PLATFORM_CORE_REG_H

#include <stdint.h>

#if defined(VB_NATIVE)

extern "C" uint32_t vb_bus_read(uintptr_t address, unsigned size);
extern "C" void vb_bus_write(uintptr_t address, uint32_t value, unsigned size);

template <typename T>
class vb_reg {
public:
    vb_reg() = delete;
    vb_reg(const vb_reg&) = delete;

    T load() const volatile { return static_cast<T>(vb_bus_read(addr(), sizeof(T))); }
    void store(T value) volatile { vb_bus_write(addr(), value, sizeof(T)); }

    operator T() const volatile { return load(); }
    // No result: a discarded volatile reference draws a warning at every
    // statement, and no register code chains assignments.
    void operator=(T value) volatile { store(value); }
    void operator=(const vb_reg& other) volatile { store(other.load()); }

    // Read-modify-write, one load and one store, as ldr/orr/str on the core.
    void operator|=(T v) volatile { store(static_cast<T>(load() | v)); }
    void operator&=(T v) volatile { store(static_cast<T>(load() & v)); }
    void operator^=(T v) volatile { store(static_cast<T>(load() ^ v)); }
    void operator+=(T v) volatile { store(static_cast<T>(load() + v)); }
    void operator-=(T v) volatile { store(static_cast<T>(load() - v)); }

private:
    uintptr_t addr() const volatile { return reinterpret_cast<uintptr_t>(this); }
    T storage_;
};

typedef vb_reg<uint32_t> io32_t;
typedef vb_reg<uint16_t> io16_t;
typedef vb_reg<uint8_t> io8_t;

#else

typedef volatile uint32_t io32_t;
typedef volatile uint16_t io16_t;
typedef volatile uint8_t io8_t;

#endif

// Read-only cells: the same type; the models refuse writes where the silicon ignores them.
typedef io32_t ro32_t;
typedef io16_t ro16_t;

#endif
