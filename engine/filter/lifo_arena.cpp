/*
 * Hands out blocks of doubles and of row pointers from two stores of fixed size by moving a top
 * forward. Nothing here moves a top back, and a request that does not fit ends the process.
 */
#include "filter/lifo_arena.h"

#include <cstdio>
#include <cstdlib>

LifoArena::LifoArena()
    // Left uninitialised: the objects built in the arena set what they use.
    : dataStore(new double[kDataCapacity]), rowStore(new double*[kRowCapacity]) {
    dataTop = dataStore.get();
    dataEnd = dataTop + kDataCapacity;
    rowTop = rowStore.get();
    rowEnd = rowTop + kRowCapacity;
}

double* LifoArena::AllocDoubles(std::uint16_t count) {
    // Compares with the space left, so a request that fills the store exactly still succeeds.
    if (count > dataEnd - dataTop) ArenaStop("arena data store exhausted");
    double* block = dataTop;
    dataTop += count;
    return block;
}

double** LifoArena::AllocRows(std::uint16_t count) {
    if (count > rowEnd - rowTop) ArenaStop("arena row store exhausted");
    double** block = rowTop;
    rowTop += count;
    return block;
}

void ArenaStop(const char* what) {
    std::fprintf(stderr, "filter numerics: %s\n", what);
    std::fflush(stderr);
    std::abort();
}
