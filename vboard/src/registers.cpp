#include "vboard/registers.h"

#include <algorithm>
#include <stdexcept>

namespace vboard {

register_file::register_file(std::string block, std::uint32_t base, std::vector<register_decl> decls)
    : block_(std::move(block)), base_(base), decls_(std::move(decls))
{
    std::sort(decls_.begin(), decls_.end(), [](const register_decl& a, const register_decl& b) { return a.offset < b.offset; });
    values_.resize(decls_.size());
    reset();
}

void register_file::reset()
{
    for (std::size_t i = 0; i < decls_.size(); ++i)
        values_[i] = decls_[i].reset;
}

void register_file::set_resets(const std::vector<std::pair<std::string_view, std::uint32_t>>& resets)
{
    for (const auto& [name, value] : resets) {
        auto it = std::find_if(decls_.begin(), decls_.end(), [&](const register_decl& s) { return name == s.name; });
        if (it == decls_.end())
            throw std::logic_error(block_ + " has no register " + std::string(name) + " to give a reset value");
        it->reset = value;
    }
    reset();
}

register_file::word_access register_file::locate(std::uint32_t offset, unsigned size, bool write)
{
    const std::uint32_t word = offset & ~3u;
    auto it = std::lower_bound(decls_.begin(), decls_.end(), word,
                               [](const register_decl& s, std::uint32_t o) { return s.offset < o; });
    if (it == decls_.end() || it->offset != word)
        throw bus_error(std::string(write ? "write" : "read") + " at " + hex32(base_ + offset) + ": " + block_ +
                        " has no register modelled at offset " + hex32(offset));
    const std::uint32_t shift = (offset & 3u) * 8;
    const std::uint32_t mask = size >= 4 ? 0xFFFFFFFFu : (((1u << (size * 8)) - 1u) << shift);
    return {&*it, shift, mask};
}

std::uint32_t& register_file::value(std::uint32_t word_offset)
{
    return values_[static_cast<std::size_t>(locate(word_offset, 4, false).decl - decls_.data())];
}

std::uint32_t register_file::value(std::uint32_t word_offset) const
{
    return const_cast<register_file*>(this)->value(word_offset);
}

std::uint32_t register_file::read(std::uint32_t offset, unsigned size)
{
    const word_access a = locate(offset, size, false);
    std::uint32_t& v = values_[static_cast<std::size_t>(a.decl - decls_.data())];
    const std::uint32_t out = (v & a.mask) >> a.shift;
    v &= ~(a.decl->rc & a.mask);
    return out;
}

void register_file::after_read(std::uint32_t offset, unsigned size)
{
    const word_access a = locate(offset, size, false);
    values_[static_cast<std::size_t>(a.decl - decls_.data())] &= ~(a.decl->rc & a.mask);
}

std::uint32_t register_file::merged(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const word_access a = locate(offset, size, true);
    const std::uint32_t incoming = (value << a.shift) & a.mask;
    const std::uint32_t stray = incoming & ~a.decl->known;
    if (stray)
        throw bus_error("write of " + hex32(value) + " to " + describe(offset) + " sets bits " + hex32(stray) +
                        " that are reserved or not modelled");
    const std::uint32_t old = values_[static_cast<std::size_t>(a.decl - decls_.data())];
    const std::uint32_t writable = a.decl->writable & a.mask;
    const std::uint32_t cleared = (incoming & a.decl->w1c) | (~incoming & a.decl->w0c & a.mask);
    return ((old & ~writable) | (incoming & writable)) & ~cleared;
}

std::uint32_t register_file::write(std::uint32_t offset, std::uint32_t value, unsigned size)
{
    const std::uint32_t next = merged(offset, value, size);
    std::uint32_t& slot = values_[static_cast<std::size_t>(locate(offset, size, true).decl - decls_.data())];
    const std::uint32_t old = slot;
    slot = next;
    return old;
}

std::string register_file::describe(std::uint32_t offset) const
{
    const std::uint32_t word = offset & ~3u;
    for (const auto& s : decls_)
        if (s.offset == word)
            return block_ + "_" + s.name + " (" + hex32(base_ + offset) + ")";
    return block_ + " " + hex32(base_ + offset);
}

}  // namespace vboard
