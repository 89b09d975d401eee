// <sys/mman.h> as a switch's older C library has it: without the madvise advice of newer kernels.
#pragma once

#include <sys/mman.h>

#undef MADV_HUGEPAGE
#undef MADV_POPULATE_WRITE
