// The fault injector's random numbers: xoshiro256** seeded through
// splitmix64. Its own generator, so that the same seed gives the same faults
// on every platform and library, which the standard distributions do not
// promise.
#pragma once

#include <cstdint>

namespace zop::line {

class LineRandom {
public:
    explicit LineRandom(std::uint64_t seed)
    {
        for (auto& word : state)
            word = splitmix64(seed);
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl(state[1] * 5, 7) * 9;
        const std::uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl(state[3], 45);
        return result;
    }

    // Uniform in [0, 1), from the top 53 bits.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform in [0, bound), bound > 0; the bias of a 64-bit modulo is far
    // below anything a fault run could show.
    std::uint64_t below(std::uint64_t bound) { return next() % bound; }

    bool chance(double probability) { return unit() < probability; }

    static std::uint64_t splitmix64(std::uint64_t& x)
    {
        std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state[4];
};

} // namespace zop::line
