// A program's source built into a test, a benchmark or a fuzz target, to reach its functions and
// globals (its file-local ones too) directly. Name the source, from the top of the tree, and the
// name its main takes there, then include this file once, at file scope:
//
//     #define QX_PROGRAM_SOURCE "tirsen/tirsen.cpp"
//     #define QX_PROGRAM_MAIN tirsen_main
//     #include "tests/program_source.h"
//
// The renamed main is an ordinary function: it may end without a return, as main may, and the
// program's names may shadow those of the headers included before it. Hooks a program offers as
// macros (tirsen's TIRSEN_STEP_DONE) are defined before the include.
// No include guard: each use builds the program named at that point.

#ifndef QX_PROGRAM_SOURCE
#error "define QX_PROGRAM_SOURCE as the program's source before including program_source.h"
#endif
#ifndef QX_PROGRAM_MAIN
#error "define QX_PROGRAM_MAIN as the name of the program's main before including program_source.h"
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wreturn-type"
#pragma GCC diagnostic ignored "-Wshadow"
#define main QX_PROGRAM_MAIN
#include QX_PROGRAM_SOURCE
#undef main
#pragma GCC diagnostic pop
#undef QX_PROGRAM_MAIN
#undef QX_PROGRAM_SOURCE
