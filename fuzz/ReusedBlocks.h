// Included by exactly one source file of a fuzz target: replaces the global
// allocation functions of that target.
#pragma once

#include <array>
#include <cstdlib>
#include <new>

// Every input builds a fresh simulator, and with it about a megabyte of
// pixel buffers. The address sanitizer maps such large blocks anew for every
// allocation, and touching the fresh pages costs far more than the run
// itself. So large blocks are kept once freed and handed out again for the
// next request of the same size: overruns are still caught at the block's
// end, only a use after free of a large block goes unnoticed.
namespace {

struct KeptBlock {
    void* address;
    std::size_t size;
    bool inUse;
};

constexpr std::size_t largeBlockSize = 64 * 1024;
std::array<KeptBlock, 32> keptBlocks;
std::size_t keptBlockCount = 0;

void* allocate(std::size_t size)
{
    void* address = std::malloc(size == 0 ? 1 : size);
    if (address == nullptr) throw std::bad_alloc();
    return address;
}

void* takeBlock(std::size_t size)
{
    if (size < largeBlockSize) return allocate(size);
    for (std::size_t i = 0; i < keptBlockCount; ++i) {
        KeptBlock& block = keptBlocks[i];
        if (!block.inUse && block.size == size) {
            block.inUse = true;
            return block.address;
        }
    }
    void* address = allocate(size);
    if (keptBlockCount < keptBlocks.size()) keptBlocks[keptBlockCount++] = {address, size, true};
    return address;
}

void giveBack(void* address) noexcept
{
    for (std::size_t i = 0; i < keptBlockCount; ++i) {
        if (keptBlocks[i].address == address) {
            keptBlocks[i].inUse = false;
            return;
        }
    }
    std::free(address);
}

void* takeBlockOrNull(std::size_t size) noexcept
{
    try {
        return takeBlock(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

// All plain forms go through the same pair, so that every block is freed the
// way it was allocated.
void* operator new(std::size_t size)
{
    return takeBlock(size);
}
void* operator new[](std::size_t size)
{
    return takeBlock(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return takeBlockOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return takeBlockOrNull(size);
}
void operator delete(void* address) noexcept
{
    giveBack(address);
}
void operator delete[](void* address) noexcept
{
    giveBack(address);
}
void operator delete(void* address, std::size_t) noexcept
{
    giveBack(address);
}
void operator delete[](void* address, std::size_t) noexcept
{
    giveBack(address);
}
void operator delete(void* address, const std::nothrow_t&) noexcept
{
    giveBack(address);
}
void operator delete[](void* address, const std::nothrow_t&) noexcept
{
    giveBack(address);
}
