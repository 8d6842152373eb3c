// The allocation functions of the program that holds every benchmark source: one set that keeps
// the counts of bench/AllocationCount.h and bench/LiveHeapBytes.h.
#define TESSAROTH_ALLOCATION_COUNT_OPERATORS
#include "bench/AllocationCount.h"
#include "bench/LiveHeapBytes.h"
