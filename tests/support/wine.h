// Whether a Windows test program runs under Wine rather than Windows: for
// cases that meet a known difference of Wine's and say so when they skip.
#pragma once
#ifdef _WIN32
#include <windows.h>

namespace testsupport {

// Wine's ntdll exports its version; Windows' does not.
inline bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testsupport
#endif
