// Tests of facilities one system lacks skip themselves there, saying why.
#pragma once
#include <gtest/gtest.h>

// Pseudo-terminals, and the alias links that give a COM number to one, are
// POSIX facilities; on Windows a COM number is the system's own.
#ifdef _WIN32
#define SKIP_WITHOUT_PSEUDO_TERMINALS() \
    GTEST_SKIP() << "no pseudo-terminals or COM alias links on Windows"
#else
#define SKIP_WITHOUT_PSEUDO_TERMINALS() static_cast<void>(0)
#endif

#define SKIP_PTY_CASE(isPty)                                    \
    do {                                                        \
        if (isPty) SKIP_WITHOUT_PSEUDO_TERMINALS();             \
    } while (0)
